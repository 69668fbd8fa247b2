// A store's documents written out as text, for comparing two stores or a store with a kept
// listing: every document's data and values, every term with its wdf and positions.
#pragma once

#include <xapian.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace vault_test {

// The bytes, control and non-ASCII ones (and the backslash) as \xNN.
inline std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string listing(Xapian::Database& db) {
    std::ostringstream out;
    for (auto d = db.postlist_begin(""); d != db.postlist_end(""); ++d) {
        const Xapian::Document doc = db.get_document(*d);
        out << "document " << *d << "\n  data " << visible(doc.get_data()) << "\n";
        for (auto v = doc.values_begin(); v != doc.values_end(); ++v)
            out << "  value " << v.get_valueno() << " " << visible(*v) << "\n";
        for (auto t = db.termlist_begin(*d); t != db.termlist_end(*d); ++t) {
            out << "  term " << visible(*t) << " wdf " << t.get_wdf();
            for (auto p = db.positionlist_begin(*d, *t); p != db.positionlist_end(*d, *t); ++p)
                out << " " << *p;
            out << "\n";
        }
    }
    return out.str();
}

} // namespace vault_test

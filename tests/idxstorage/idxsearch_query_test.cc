// The QUERY request that the client builds from a search, and the server's query engine over
// an in-memory store (hit windows, cursor edge cases).
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "idxstorage/idx-search.h"
#include "index-server/server-search.h"
#include "index-server/vault-session.h"

using namespace lumbrake;

namespace {

// Builds a term item: IDX_OP_TERM with value `v`, and field `f`, which is left empty for a plain
// word.
index_term T(const char* v, const char* f = "") {
    return {IDX_OP_TERM, v, f};
}
// Builds an operator item whose value is its operand count (empty for NOT) and which has no field.
index_term O(std::int32_t op, const char* v) {
    return {op, v, ""};
}

// A fixed clock handed to build_search_query, so time bounds are judged against a known instant;
// in TimeScoreAndSort a max_time at or after it is dropped, while now - 3600 is kept.
const std::time_t now = 1700000000;

// Reorders the arguments into build_search_query's positional order (archives, times, score, view,
// sort, atoms, weights, clock), so that a test can give just archives, view and atoms.
index_query build(const std::vector<std::int32_t>& archives, std::int32_t view,
                  const std::vector<QueryAtom>& atoms, std::int32_t min_time = 0,
                  std::int32_t max_time = 0, std::uint32_t min_score = 0,
                  std::int32_t sort = SORT_STANDARD,
                  const std::vector<QuerySliceWeight>& weights = {}) {
    return build_search_query(archives, min_time, max_time, min_score, view, sort, atoms, weights,
                              now);
}

} // namespace

// The user's items are framed in postfix: each archive as an arcid term (ORed with their count
// when there are several), then the view term, then the user items, then an AND over the groups;
// with {3, 7} and one user AND group that is OR 2, view, group, then AND 3.
TEST(IdxSearchQuery, ItemsAroundTheUserQuery) {
    EXPECT_EQ(build({1}, 0, {}).items,
              std::vector<index_term>({T("1", "arcid"), T("0", "view"), O(IDX_OP_AND, "2")}));

    std::vector<QueryAtom> atoms = {
        {ATOM_WORD, "", "Report"}, {ATOM_WORD, "", "2005"}, {ATOM_AND, "", "2"}};
    EXPECT_EQ(build({3, 7}, 1, atoms).items,
              std::vector<index_term>({T("3", "arcid"), T("7", "arcid"), O(IDX_OP_OR, "2"),
                                       T("1", "view"), T("report"), T("2005"), O(IDX_OP_AND, "2"),
                                       O(IDX_OP_AND, "3")}));
}

// A word is lowercased even beyond ASCII, and an empty word or invalid UTF-8 gives no item; NOT
// drops its parameter, AND/OR/NEAR keep theirs as the count, and META gives "name:value"
// lowercased, or nothing when either part is missing or invalid; an unknown type gives nothing.
TEST(IdxSearchQuery, AtomMapping) {
    struct tcase {
        QueryAtom atom;
        std::vector<index_term> want;
    };
    const std::vector<tcase> cases = {
        {{ATOM_WORD, "ignored", "\xC3\x84rger"}, {T("\xC3\xA4rger")}}, // folded beyond ASCII
        {{ATOM_WORD, "", ""}, {}},
        {{ATOM_WORD, "", "bad\xff"}, {}},
        {{ATOM_NOT, "", "whatever"}, {O(IDX_OP_NOT, "")}},
        {{ATOM_AND, "", "4"}, {O(IDX_OP_AND, "4")}},
        {{ATOM_OR, "", "2"}, {O(IDX_OP_OR, "2")}},
        {{ATOM_NEAR, "", "3"}, {O(IDX_OP_NEAR, "3")}},
        {{ATOM_META, "Title", "Report"}, {T("title:report")}},
        {{ATOM_META, "", "report"}, {}},
        {{ATOM_META, "title", ""}, {}},
        {{ATOM_META, "title", "\xe2\x82"}, {}},
        {{static_cast<QueryAtomType>(9), "", "x"}, {}},
    };
    // `items` starts empty for each case, so the comparison sees exactly what append_atom_items
    // appended.
    for (const tcase& c : cases) {
        std::vector<index_term> items;
        append_atom_items(c.atom, items);
        EXPECT_EQ(items, c.want) << "type " << c.atom.Type << " param " << c.atom.Param;
    }
}

// slice_boosts returns slice/boost pairs ordered by slice; the lambda flattens them so they
// compare with plain pairs.
TEST(IdxSearchQuery, BoostsFromDefaultsAndWeights) {
    auto boosts = [](const std::vector<QuerySliceWeight>& w) {
        std::vector<std::pair<int, int>> out;
        for (const index_boost& b : slice_boosts(w))
            out.emplace_back(b.slice, b.boost);
        return out;
    };
    const std::vector<std::pair<int, int>> defaults = {{5, 1},  {6, 2},  {7, 1},  {8, 3},
                                                       {9, 3},  {10, 2}, {11, 4}, {12, 2},
                                                       {13, 6}, {14, 6}, {15, 12}};
    EXPECT_EQ(boosts({}), defaults);
    auto without_title = defaults;
    without_title.pop_back();
    EXPECT_EQ(boosts({{15, 0}}), without_title);
    // Slice 0 and negative slices are ignored, so the defaults come back unchanged.
    EXPECT_EQ(boosts({{0, 5}, {-3, 9}}), defaults);
    auto with_20 = defaults;
    with_20.emplace_back(20, 3);
    EXPECT_EQ(boosts({{20, 3}}), with_20);
    // A later weight for the same slice wins; a slice that weighed nothing can be raised.
    auto later = boosts({{10, 7}, {10, 9}, {1, 4}});
    EXPECT_EQ(later.front(), std::make_pair(1, 4));
    EXPECT_EQ(later[6], std::make_pair(10, 9));
}

// Each row gives the bounds asked for, the time field expected (set only when a bound is sent) and
// the bounds actually sent; a max_time of `now` or later is sent as 0 with no time field, while a
// min_time alone is kept.
TEST(IdxSearchQuery, TimeScoreAndSort) {
    struct tcase {
        std::int32_t min_time, max_time;
        std::string field;
        std::int32_t sent_min, sent_max;
    };
    const std::vector<tcase> times = {
        {0, 0, "", 0, 0},
        {0, static_cast<std::int32_t>(now - 3600), "time", 0,
         static_cast<std::int32_t>(now - 3600)},
        {0, static_cast<std::int32_t>(now), "", 0, 0},
        {0, static_cast<std::int32_t>(now + 50), "", 0, 0},
        {5000, 0, "time", 5000, 0},
        {5000, 9000, "time", 5000, 9000},
    };
    for (const tcase& c : times) {
        index_query q = build({1}, 0, {}, c.min_time, c.max_time);
        EXPECT_EQ(q.time_field, c.field) << c.min_time << ".." << c.max_time;
        EXPECT_EQ(q.min_time, c.sent_min);
        EXPECT_EQ(q.max_time, c.sent_max);
    }

    EXPECT_EQ(build({1}, 0, {}, 0, 0, 0).min_score, "");
    // min_score is sent as eight lowercase hex digits: 500000 = 0x7a120 gives "0007a120", and
    // 1000000 = 0xf4240 gives "000f4240"; zero sends an empty string.
    EXPECT_EQ(build({1}, 0, {}, 0, 0, 500000).min_score, "0007a120");
    EXPECT_EQ(build({1}, 0, {}, 0, 0, 1000000).min_score, "000f4240");
    // The score field is named even when no minimum score is asked for.
    EXPECT_EQ(build({1}, 0, {}).score_field, "score");

    // Standard and relevance sort by no field; score and newer-first sort reversed on their field;
    // older-first sorts time forward; an unknown code such as 77 falls back to the standard order.
    struct scase {
        std::int32_t sort;
        std::string field;
        std::int32_t reverse;
    };
    for (const scase& c : std::vector<scase>{{SORT_STANDARD, "", 0},
                                             {SORT_RELEVANCE, "", 0},
                                             {SORT_SCORE, "score", 1},
                                             {SORT_TIME_NEWER, "time", 1},
                                             {SORT_TIME_OLDER, "time", 0},
                                             {77, "", 0}}) {
        index_query q = build({1}, 0, {}, 0, 0, 0, c.sort);
        EXPECT_EQ(q.sort_field, c.field) << c.sort;
        EXPECT_EQ(q.reverse, c.reverse) << c.sort;
    }
}

// ---- the server's engine over an in-memory store ----

namespace {

// 150 documents: document i has guid "doc<i>", arcid 1, view 0 and time i * 3600; every document's
// tokenized stream holds "common", and those with i divisible by 3 (50 of them, 0 to 147) also
// hold "third".
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 150; ++i) {
            db.begin_document();
            db.add_text_field("guid", "doc" + std::to_string(i), true, true, false);
            db.add_text_field("arcid", "1", true, true, false);
            db.add_time_field("time", i * 3600, true, true, false);
            db.add_text_field("view", "0", true, true, false);
            std::string stream = std::string("common") + '\x4a';
            if (i % 3 == 0) stream += std::string("\x01third") + '\x4a';
            db.add_text_field("", stream, false, true, true);
            db.end_document();
        }
        db.flush();
    }
    // Frames the user items the way build_search_query does, with arcid 1, view 0 and a closing
    // AND; the count 3 assumes that the user items reduce to a single group.
    index_query query_of(std::vector<index_term> user, const char* sort_field = "",
                         std::int32_t reverse = 0) {
        index_query q;
        q.items = {T("1", "arcid"), T("0", "view")};
        q.items.insert(q.items.end(), user.begin(), user.end());
        q.items.push_back(O(IDX_OP_AND, user.empty() ? "2" : "3"));
        q.sort_field = sort_field;
        q.reverse = reverse;
        q.score_field = "score";
        return q;
    }
    // Reads the selected hit's stored guid, and also checks that the read succeeded.
    std::string guid() {
        std::string text;
        EXPECT_EQ(engine->hit_text("guid", text), 0);
        return text;
    }

    siftvault::vault_db db{"", {}};
    std::unique_ptr<siftvault::query_engine> engine = siftvault::make_query_engine();
};

} // namespace

TEST_F(EngineTest, HitsAcrossWindowsInAnyOrder) {
    // Sorting by time forward makes hit i equal to document i, so each index can be checked
    // against its guid and time.
    ASSERT_EQ(engine->query(db, query_of({T("common")}, "time", 0)), 0);
    ASSERT_EQ(engine->hit_count(), 150);
    // Forward past the first window, then back, then a jump: always the hit asked for.
    for (int i : {0, 1, 63, 64, 65, 149, 5, 100, 64, 0}) {
        ASSERT_EQ(engine->select_hit(i), 0) << i;
        EXPECT_EQ(guid(), "doc" + std::to_string(i));
        EXPECT_EQ(engine->hit_time("time"), i * 3600);
    }
    // A time field the hit lacks reads as 0, not as the -1 of an invalid cursor.
    EXPECT_EQ(engine->hit_time("servertime"), 0) << "a field the hit lacks";

    // Reversed time order puts the newest "third" document first: 147, the largest multiple of 3
    // below 150.
    ASSERT_EQ(engine->query(db, query_of({T("third")}, "time", 1)), 0);
    EXPECT_EQ(engine->hit_count(), 50);
    ASSERT_EQ(engine->select_hit(0), 0);
    EXPECT_EQ(guid(), "doc147");
}

TEST_F(EngineTest, NearGroups) {
    // A repeated word needs two occurrences; a group of a word and a field term asks for both.
    ASSERT_EQ(engine->query(db, query_of({T("common"), T("common"), O(IDX_OP_NEAR, "2")})), 0);
    EXPECT_EQ(engine->hit_count(), 0);
    ASSERT_EQ(engine->query(db, query_of({T("common"), T("third"), O(IDX_OP_NEAR, "2")})), 0);
    EXPECT_EQ(engine->hit_count(), 50);
    // doc3 holds "third" because 3 % 3 == 0, so exactly one document satisfies both terms.
    ASSERT_EQ(engine->query(db, query_of({T("third"), T("doc3", "guid"), O(IDX_OP_NEAR, "2")})), 0);
    EXPECT_EQ(engine->hit_count(), 1);
}

TEST_F(EngineTest, CursorOutsideTheHits) {
    std::string text = "stale";
    // Before any query, and after END_QUERY, there is nothing to read.
    EXPECT_EQ(engine->hit_count(), -1);
    EXPECT_EQ(engine->select_hit(0), -1);
    EXPECT_EQ(engine->hit_text("guid", text), -1);
    EXPECT_EQ(text, "");
    ASSERT_EQ(engine->query(db, query_of({T("third")})), 0);
    // 50 is one past the last of the 50 hits; after a rejected select, the score and time of a hit
    // read as -1 as well.
    for (int bad : {-1, 50, 1 << 30, INT32_MIN}) {
        EXPECT_EQ(engine->select_hit(bad), -1) << bad;
        EXPECT_EQ(engine->hit_score(), -1);
        EXPECT_EQ(engine->hit_time("time"), -1);
    }
    engine->end_query();
    EXPECT_EQ(engine->hit_count(), -1);
}

TEST_F(EngineTest, MalformedAndOversizedQueries) {
    struct tcase {
        const char* what;
        std::vector<index_term> items;
        std::int32_t want;
    };
    std::vector<index_term> wide;
    for (int i = 0; i < 20000; ++i)
        wide.push_back(T(("w" + std::to_string(i)).c_str()));
    // An OR over 20000 words, none of them stored, is accepted and simply matches nothing.
    wide.push_back(O(IDX_OP_OR, "20000"));
    // Every error case must leave hit_count at -1, the same state as before any query.
    const std::vector<tcase> cases = {
        {"empty list", {}, siftvault::QUERY_MALFORMED},
        {"unknown op", {T("a"), O(9, "")}, siftvault::QUERY_MALFORMED},
        {"NOT alone", {O(IDX_OP_NOT, "")}, siftvault::QUERY_MALFORMED},
        {"count with sign", {T("a"), T("b"), O(IDX_OP_AND, "+2")}, siftvault::QUERY_MALFORMED},
        {"count with blank", {T("a"), T("b"), O(IDX_OP_AND, "2 ")}, siftvault::QUERY_MALFORMED},
        {"thousands of words no document holds", wide, 0},
    };
    for (const tcase& c : cases) {
        index_query q;
        q.items = c.items;
        EXPECT_EQ(engine->query(db, q), c.want) << c.what;
        EXPECT_EQ(engine->hit_count(), c.want == 0 ? 0 : -1) << c.what;
    }
    // The bound on distinct words counts words of the store (each is weighed per slice).
    siftvault::search_limits small;
    small.max_words = 1;
    Xapian::Query built;
    std::string why;
    // "common" and "third" are both stored, which makes 2 distinct words against a limit of 1; in
    // the next call "common" repeats and "nothere" is absent from the store, so only one word
    // counts.
    EXPECT_EQ(siftvault::build_search(db, query_of({T("common"), T("third"), O(IDX_OP_OR, "2")}),
                                      built, why, small),
              siftvault::QUERY_TOO_COMPLEX);
    EXPECT_EQ(siftvault::build_search(
                  db, query_of({T("common"), T("common"), T("nothere"), O(IDX_OP_OR, "3")}), built,
                  why, small),
              0)
        << why;
    // Empty terms would be Xapian's match-everything term: they match nothing here.
    ASSERT_EQ(engine->query(db, query_of({T("")})), 0);
    EXPECT_EQ(engine->hit_count(), 0);
    // A time field or score field that no document stores leaves no hit; an unknown sort
    // field keeps relevance order.
    index_query q = query_of({T("common")}, "nosuchfield", 1);
    ASSERT_EQ(engine->query(db, q), 0);
    EXPECT_EQ(engine->hit_count(), 150);
    // An unstored time field with a lower bound of 1 removes every hit.
    q.time_field = "nosuchtime";
    q.min_time = 1;
    ASSERT_EQ(engine->query(db, q), 0);
    EXPECT_EQ(engine->hit_count(), 0);
    // With the time field cleared, a min_score on "score", which no document stores, is what
    // leaves 0 hits.
    q.time_field.clear();
    q.min_score = "00000001";
    ASSERT_EQ(engine->query(db, q), 0);
    EXPECT_EQ(engine->hit_count(), 0);
}

// The score is the weight times 1000, rounded (1.2345 gives 1235); zero, negative and NaN weights
// give 0, and overflow is clamped to INT32_MAX.
TEST(IdxSearchQuery, ScoreOfWeight) {
    EXPECT_EQ(siftvault::score_of_weight(0.0), 0);
    EXPECT_EQ(siftvault::score_of_weight(-1.0), 0);
    EXPECT_EQ(siftvault::score_of_weight(std::nan("")), 0);
    EXPECT_EQ(siftvault::score_of_weight(1.2345), 1235);
    EXPECT_EQ(siftvault::score_of_weight(1e300), INT32_MAX);
}

// A window in one call answers what the one-hit calls answer hit by hit (the base class asks
// them), for windows inside, across and outside the hits, in relevance and value order, and
// whether or not the count was asked for first.
TEST_F(EngineTest, WindowMatchesHitByHitAnswers) {
    // Texts guid, arcid and an absent field, then times time and servertime; indexes 1 and 2 below
    // check a stored and an absent field.
    const index_window_request fields{0, 0, {"guid", "arcid", "absent"}, {"time", "servertime"}};
    struct wcase {
        std::int32_t first, last;
        std::size_t max_hits;
        std::size_t hits;
    };
    // Windows are inclusive and clipped to hits 0..149, then capped by max_hits: -5..3 gives 4,
    // 60..70 gives 11, 140..MAX gives 10, and 0..MAX with a cap of 100 gives 100.
    const wcase cases[] = {
        {0, 9, 1000, 10},           {60, 70, 1000, 11},      {-5, 3, 1000, 4},
        {140, INT32_MAX, 1000, 10}, {5, 3, 1000, 0},         {150, 200, 1000, 0},
        {0, INT32_MAX, 100, 100},   {INT32_MIN, 0, 1000, 1}, {INT32_MAX, INT32_MAX, 1000, 0},
    };
    for (const char* sort : {"", "time"})
        for (bool counted_first : {false, true})
            for (const wcase& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "sort '" << sort << "' window " << c.first << ".." << c.last
                             << " max " << c.max_hits << (counted_first ? " counted" : ""));
                index_window_request r = fields;
                r.first = c.first;
                r.last = c.last;
                index_window one_by_one, at_once;
                ASSERT_EQ(engine->query(db, query_of({T("common")}, sort, 1)), 0);
                // The qualified call runs the base class's hit_window rather than the override;
                // the query is then run again so that the override starts from a fresh query.
                engine->query_engine::hit_window(r, c.max_hits, one_by_one);
                ASSERT_EQ(engine->query(db, query_of({T("common")}, sort, 1)), 0);
                // This checks that a window does not depend on whether the count was taken first.
                if (counted_first) {
                    EXPECT_EQ(engine->hit_count(), 150);
                }
                engine->hit_window(r, c.max_hits, at_once);
                EXPECT_EQ(at_once.total, 150);
                EXPECT_EQ(at_once.hits.size(), c.hits);
                EXPECT_EQ(at_once, one_by_one);
                if (!at_once.hits.empty()) {
                    EXPECT_EQ(at_once.hits[0].selected, 0);
                    EXPECT_EQ(at_once.hits[0].texts[1], "1");
                    EXPECT_EQ(at_once.hits[0].texts[2], "") << "a field the hit lacks";
                    EXPECT_EQ(at_once.hits[0].times[1], 0) << "a time the hit lacks";
                }
            }
    // The one-hit calls still work after a window, on any hit.
    ASSERT_EQ(engine->select_hit(3), 0);
    EXPECT_EQ(engine->hit_time("time"), (149 - 3) * 3600);

    // Without a query there is no window.
    engine->end_query();
    index_window none;
    // After end_query the window is left equal to a default-built one.
    engine->hit_window(fields, 1000, none);
    EXPECT_EQ(none, index_window{});
}

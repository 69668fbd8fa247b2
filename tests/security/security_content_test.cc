// What stored content and the query string can do in a browser: a crawled or posted page that
// would script the daemon's own origin, query text inserted by an operator's template, the
// paging links of the results page, the Host header in a redirect; and the research pane's
// packets of many queries, and REST parameters it does not know.
#include "security_support.h"

#include "client/soap-client-proxy.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using sec::quote;
using sec::run;

// One daemon for the whole program: documents are added and indexed once.
class content : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new std::filesystem::path(sec::scratch("content"));
        write_portal(*root_ / "portal");
        daemon_ = new tn_test::live_daemon(*root_ / "daemon");
        daemon_->set_extra_config("PORTAL_DOCS=" + (*root_ / "portal").string() + "\n");
        daemon_->start();
        lumbrake::SoapClientProxy proxy(daemon_->soap_endpoint());
        lumbrake::ArchiveConfiguration cfg;
        cfg.Name = "pages";
        cfg.ACL.push_back(lumbrake::AccessSpec{"All Users", lumbrake::READACCESS, false});
        lumbrake::ArchiveInfo info;
        proxy.AddArchive(cfg, info);
        archive_ = info.Archive;
        // The hostile page, posted by someone with write access to the archive.
        hostile_id_ = new std::string(post_document(
            "http://site.invalid/hostile.html",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<html><head><title>original</title>"
            "</head><body><p>alpha hostile</p><script>document.title='pwned';"
            "fetch('/soap',{method:'POST',headers:{'SOAPAction':'x','Content-Type':'text/xml'},"
            "body:'x'});</script><a href=\"javascript:document.title='pwned'\">run</a>"
            "<a href=\"http://site.invalid/ok\">ok</a>"
            "</body></html>"));
        for (int i = 0; i < 11; ++i)
            post_document("http://site.invalid/page" + std::to_string(i) + ".html",
                          "<html><head><title>page " + std::to_string(i) +
                              "</title></head><body><p>alpha beta gamma</p></body></html>");
        // The worker parses and indexes them in the background (slowly on a loaded machine).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline && indexed("alpha") < 12)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    static void TearDownTestSuite() {
        delete daemon_;
        delete hostile_id_;
        delete root_;
    }

    static void write_portal(const std::filesystem::path& dir) {
        using tn_test::live_daemon;
        std::filesystem::create_directories(dir / "t");
        std::filesystem::create_directories(dir / "private");
        std::filesystem::create_directories(dir / "docs");
        const std::string cache = "cache\ninternalerror: t/internalerror.html\n";
        live_daemon::write(dir / "cache.special", cache);
        live_daemon::write(dir / "private" / "cache.special",
                           "cache\ninternalerror: ../t/internalerror.html\n");
        live_daemon::write(dir / "t" / "internalerror.html", "<p>error</p>");
        // An operator's templates that insert the query text and a name the results page
        // leaves unset.
        live_daemon::write(dir / "index.html.special",
                           "template\nhead: t/head.html\nresult_head: t/rhead.html\n"
                           "result_row: t/row.html\nresult_nav_next: t/next.html\n"
                           "internalerror: t/internalerror.html\nno_result: t/none.html\n");
        live_daemon::write(dir / "t" / "head.html",
                           "<!DOCTYPE html><html><head><title>search</title></head><body>"
                           "<p>You searched for {=q=}</p>");
        live_daemon::write(dir / "t" / "rhead.html", "<p>{=maxresults=} for {=q=}</p>");
        live_daemon::write(dir / "t" / "row.html", "<div>{=title=} {=q=}</div>");
        live_daemon::write(dir / "t" / "next.html",
                           "<a id=\"next\" href=\"?start={=next=}{=allvars=}\">Next</a>");
        live_daemon::write(dir / "t" / "none.html", "<p>nothing for {=q=}</p>");
    }

    static std::string admin_url(const std::string& path) {
        return "http://admin:secret@127.0.0.1:" + std::to_string(daemon_->port()) + path;
    }

    static std::string post_document(const std::string& url, const std::string& html) {
        const auto file = *root_ / "doc.html";
        tn_test::live_daemon::write(file, html);
        auto r = run("curl -s --max-time 20 -H 'Content-Type: text/html' --data-binary @" +
                     quote(file.string()) + " " +
                     quote(admin_url("/index/" + std::to_string(archive_) + "/doc?url=" + url)));
        auto b = r.out.find("\">");
        auto e = r.out.find("</id>");
        return b == std::string::npos || e == std::string::npos ? std::string()
                                                                 : r.out.substr(b + 2, e - b - 2);
    }

    static int indexed(const std::string& word) {
        auto r = run("curl -s --max-time 10 " +
                     quote(admin_url("/index/" + std::to_string(archive_) + "?q=" + word)));
        auto p = r.out.find("<maxresults>");
        return p == std::string::npos ? -1 : std::atoi(r.out.c_str() + p + 12);
    }

    static std::filesystem::path* root_;
    static tn_test::live_daemon* daemon_;
    static int archive_;
    static std::string* hostile_id_;
};

std::filesystem::path* content::root_ = nullptr;
tn_test::live_daemon* content::daemon_ = nullptr;
int content::archive_ = 0;
std::string* content::hostile_id_ = nullptr;

// The stored page, opened by an administrator in Chromium from the portal's cache page, runs
// no script: its title stays and no user appears. Every stored-document answer is sandboxed.
TEST_F(content, StoredDocumentsCannotScriptTheOrigin) {
    ASSERT_FALSE(hostile_id_->empty());
    const std::string page = "/private/cache?doc=" + *hostile_id_;
    const std::string dom = sec::chromium_dom(*root_, admin_url(page));
    EXPECT_NE(dom.find("<title>original</title>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("pwned</title>"), std::string::npos) << dom;

    for (const std::string& path :
         {page, page + "&html", "/index/" + std::to_string(archive_) + "/doc/" + *hostile_id_}) {
        SCOPED_TRACE(path);
        auto r = run("curl -s -i --max-time 10 " + quote(admin_url(path)));
        EXPECT_NE(r.out.find("\r\nContent-Security-Policy: sandbox\r\n"), std::string::npos)
            << r.out.substr(0, 600);
        EXPECT_NE(r.out.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    }
    // The base tag follows the XML declaration and the document type.
    auto raw = run("curl -s --max-time 10 " + quote(admin_url(page)));
    EXPECT_EQ(raw.out.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE html><base href=", 0), 0u)
        << raw.out.substr(0, 200);

    // The HTML rendering keeps the words of a script link but drops its target.
    auto html = run("curl -s --max-time 10 " + quote(admin_url(page + "&html")));
    EXPECT_NE(html.out.find("<a href=\"http://site.invalid/ok\">ok</a>"), std::string::npos)
        << html.out;
    EXPECT_NE(html.out.find("run"), std::string::npos) << html.out;
    EXPECT_EQ(html.out.find("javascript"), std::string::npos) << html.out;
}

// Query text inserted by an operator's template cannot add markup: Chromium runs no payload.
TEST_F(content, TemplatesEscapeQueryText) {
    const std::string payload = "<img src=x onerror=\"document.title='pwned'\">"
                                "<script>document.title='pwned'</script>";
    for (const char* where : {"a=1", "a=999"}) { // with results and without
        SCOPED_TRACE(where);
        const std::string url = daemon_->base_url() + "/?" + where + "&q=alpha%20" +
                                run("python3 -c 'import urllib.parse,sys; "
                                    "print(urllib.parse.quote(sys.argv[1]), end=\"\")' " +
                                    quote(payload))
                                    .out;
        const std::string dom = sec::chromium_dom(*root_, url);
        EXPECT_NE(dom.find("<title>search</title>"), std::string::npos) << dom;
        EXPECT_EQ(dom.find("pwned</title>"), std::string::npos) << dom;
        EXPECT_EQ(dom.find("<script>document"), std::string::npos) << dom;
    }
}

// The link to the next page carries the query exactly, whatever & + % # = it holds.
TEST_F(content, PagingLinksKeepTheQuery) {
    ASSERT_GE(indexed("alpha"), 12);
    const char* program = R"PY(
import html, re, sys, urllib.parse, urllib.request
base, q = sys.argv[1], sys.argv[2]
url = base + "/?a=" + sys.argv[3] + "&num=4&q=" + urllib.parse.quote(q, safe="")
page = urllib.request.urlopen(url, timeout=20).read().decode()
m = re.search(r'<a id="next" href="([^"]*)"', page)
if not m:
    print("no next link"); print(page); sys.exit(1)
href = html.unescape(m.group(1))
params = urllib.parse.parse_qs(urllib.parse.urlsplit(href).query, keep_blank_values=True)
print(params.get("q"), params.get("num"), params.get("start"), urllib.parse.urlsplit(href).fragment)
)PY";
    const std::string q = "alpha & + % # beta=gamma";
    auto r = sec::python(*root_, "paging", program,
                         quote(daemon_->base_url()) + " " + quote(q) + " " +
                             std::to_string(archive_));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "['" + q + "'] ['4'] ['5'] \n");
}

// A Host header that is no plain host name is not reflected into a redirect.
TEST_F(content, RedirectIgnoresAForgedHost) {
    const char* program = R"PY(
import socket, sys
port = int(sys.argv[1])
for host in ['evil.invalid@x', 'x"><script>alert(1)</script>', 'ok.example:' + str(port)]:
    data = exchange(port, ("GET /docs HTTP/1.1\r\nHost: " + host + "\r\n\r\n").encode())
    for line in data.decode("latin-1").split("\r\n"):
        if line.startswith("Location: "):
            print(line)
)PY";
    auto r = sec::python(*root_, "host", program, std::to_string(daemon_->port()));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("evil"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<script>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Location: http://ok.example:" + std::to_string(daemon_->port()) +
                         "/docs/"),
              std::string::npos)
        << r.out;
}

// A research packet of many queries runs a bounded number, and none once its client has gone.
TEST_F(content, ResearchPacketsAreBounded) {
    const char* program = R"PY(
import base64, socket, sys, time
port, count, wait = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "wait"
query = ('<Query domain="{FFFFFFFF-FFC8-46E6-8124-4D53B625F130}" xmlns="urn:Microsoft.Search.Query">'
         '<Context><QueryText>alpha</QueryText></Context></Query>')
packet = '<QueryPacket xmlns="urn:Microsoft.Search.Query">' + query * count + '</QueryPacket>'
packet = packet.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
body = ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
        '<soap:Body><Query xmlns="urn:Microsoft.Search"><queryXml>' + packet +
        '</queryXml></Query></soap:Body></soap:Envelope>').encode()
head = ("POST /research HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
        "SOAPAction: \"urn:Microsoft.Search/Query\"\r\nAuthorization: Basic " +
        base64.b64encode(b"admin:secret").decode() + "\r\nContent-Length: %d\r\n\r\n" % len(body)).encode()
data = exchange(port, head + body, read=wait)
if not wait:
    time.sleep(2)  # the daemon's turn to run the queries, or not
print(data.decode().count("&lt;Response "))
)PY";
    auto query_log_rows = [] {
        lumbrake::SoapClientProxy proxy(daemon_->soap_endpoint());
        std::vector<lumbrake::QueryLogData> rows;
        proxy.GetQueryLog(archive_, 0, 2000000000, rows);
        return rows.size();
    };
    const std::size_t before = query_log_rows();
    auto r = sec::python(*root_, "research", program,
                         std::to_string(daemon_->port()) + " 40 wait");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "16\n");
    const std::size_t after = query_log_rows();
    EXPECT_EQ(after - before, 16u);
    auto gone = sec::python(*root_, "research", program,
                            std::to_string(daemon_->port()) + " 16 gone");
    ASSERT_EQ(gone.status, 0) << gone.out;
    EXPECT_EQ(query_log_rows(), after);
}

// REST ignores parameters it does not know, also those that begin with "w"; a slice weight
// with a bad value is still refused.
TEST_F(content, RestIgnoresUnknownParameters) {
    const std::string base = admin_url("/index/" + std::to_string(archive_) + "?q=alpha");
    auto code = [&](const std::string& extra) {
        return run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " +
                   quote(base + extra))
            .out;
    };
    EXPECT_EQ(code("&what=x"), "200");
    EXPECT_EQ(code("&w=1"), "400");
    EXPECT_EQ(code("&w3=x"), "400");
    EXPECT_EQ(code("&w3=2&wonder=&w-1=4"), "200");
}

} // namespace

// The real daemon started by the shared helper answers SOAP with the administrator's
// credentials, refuses a wrong password, and keeps its data over a restart.
#include "../support/live_daemon.h"

#include "client/soap-client-proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::filesystem::path scratch(const char* name) {
    const char* tmp = std::getenv("TEST_TMPDIR");
    auto p = std::filesystem::path(tmp ? tmp : "/tmp/") / name;
    std::filesystem::remove_all(p);
    return p;
}

TEST(live_daemon, AnswersSoapAndKeepsDataOverRestart) {
    tn_test::live_daemon d(scratch("live"));
    d.start();
    lumbrake::SoapClientProxy proxy(d.soap_endpoint());
    lumbrake::api_status_code status{};
    std::vector<lumbrake::ExtendedStatus> rows;
    proxy.GetStatus(status, rows);
    EXPECT_FALSE(rows.empty());

    lumbrake::SourceConfiguration src;
    src.Name = "kept";
    lumbrake::SourceInfo info;
    proxy.AddSource(src, info);
    EXPECT_GT(info.Source, 0);

    lumbrake::SoapClientProxy wrong("http://admin:nope@127.0.0.1:" + std::to_string(d.port()) +
                                    "/soap");
    EXPECT_THROW(wrong.GetStatus(status, rows), EasySoap::SOAPException);

    EXPECT_EQ(d.stop(), 0);
    d.start();
    lumbrake::SoapClientProxy again(d.soap_endpoint());
    std::vector<lumbrake::SourceInfo> sources;
    again.EnumSourceConfigurations(sources);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].Configuration.Name, "kept");
}

} // namespace

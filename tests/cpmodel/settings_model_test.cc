// Endpoint, setup checks and error texts of the control panel's connection settings.
#include "cpmodel/settings-model.h"

#include <gtest/gtest.h>

using namespace lumbrake;

TEST(settings_model, EndpointEscapesCredentialsAsUserInfo) {
    connection_values v;
    EXPECT_EQ(make_soap_endpoint(v), "http://:@localhost:2200/soap");
    v.authentication = false;
    v.user_name = "bob";
    EXPECT_EQ(make_soap_endpoint(v), "http://localhost:2200/soap");
    v.authentication = true;
    v.user_name = "a b@c";
    v.password = "p:w/x?y@z%#\xC3\xA9";
    EXPECT_EQ(make_soap_endpoint(v),
              "http://a%20b%40c:p%3Aw%2Fx%3Fy%40z%25%23%C3%A9@localhost:2200/soap");
    v.host = "";
    v.authentication = false;
    EXPECT_EQ(make_soap_endpoint(v), "http://:2200/soap");
}

TEST(settings_model, AuthenticationIsOnOnlyForTrue) {
    EXPECT_TRUE(authentication_from_text("True"));
    EXPECT_FALSE(authentication_from_text("true"));
    EXPECT_FALSE(authentication_from_text(""));
    connection_values v;
    v.user_name = "bob";
    EXPECT_EQ(display_user_name(v), "bob");
    v.authentication = false;
    EXPECT_EQ(display_user_name(v), "Anonymous");
}

TEST(settings_model, SetupRefusesUnusableHostsAndPorts) {
    struct row {
        const char* host;
        const char* port;
        bool ok;
    } rows[] = {
        {"localhost", "2200", true}, {"127.0.0.1", "1", true}, {"h", "65535", true},
        {"", "2200", false},         {"a/b", "2200", false},   {"a@b", "2200", false},
        {"a b", "2200", false},      {"a\tb", "2200", false},  {"h", "0", false},
        {"h", "65536", false},       {"h", "", false},         {"h", "22x", false},
        {"h", "-1", false},          {"h", "999999", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(setup_error(r.host, r.port).empty(), r.ok) << r.host << " " << r.port;
}

TEST(settings_model, SoapErrorTexts) {
    struct row {
        const char* what;
        const char* format;
        const char* argument;
    } rows[] = {
        {"SOAP Fault: BadMagic", "The object has been modified by another user", ""},
        {"SOAP Fault: InUse", "You cannot remove this item because it is currently in use", ""},
        {"SOAP Fault: AccessViolation", "You haven't the needed rights to modify this object", ""},
        {"SOAP Fault: BadQuery", "SOAP Fault: %s", "BadQuery"},
        {"Unexpected server response code: 401", "Unknown username or bad password", ""},
        {"Unexpected server response code: 500", "Unexpected server response code: %s", "500"},
        {"Couldn't connect to server",
         "An error occurred while talking to server.\nThe error is: %s",
         "Couldn't connect to server"},
    };
    for (const auto& r : rows) {
        const soap_error_message m = soap_error_text(r.what);
        EXPECT_EQ(m.format, r.format) << r.what;
        EXPECT_EQ(m.argument, r.argument) << r.what;
        EXPECT_EQ(m.has_argument, *r.argument != 0) << r.what;
    }
}

TEST(settings_model, PrivateBaseUrlUsesTheLanguage) {
    EXPECT_EQ(private_base_url("h", "2200", "it_IT"), "http://h:2200/private/it");
    // Languages the portal has no pages for fall back to its English pages.
    for (const char* other : {"de_DE", "C", "", "en_GB"})
        EXPECT_EQ(private_base_url("h", "2200", other), "http://h:2200/private/en") << other;
}

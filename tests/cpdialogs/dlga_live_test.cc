// The security and plug-ins dialogs against a real trawlnestd on 127.0.0.1: what they list is
// the daemon's, what they change is on the daemon afterwards, stale magics are refused and
// reloaded, Cancel sends nothing, an unreachable daemon closes them after one report.
#include "dlga_support.h"

#include "../support/fixture_doc_filters.h"
#include "../support/live_daemon.h"

#include "client/string-conv.h"
#include "cpdialogs/acl-dialog.h"
#include "cpdialogs/plugins-dialog.h"
#include "cpdialogs/security-dialog.h"
#include "cpdialogs/text-dialog.h"
#include "cpdialogs/user-dialog.h"
#include "cpmodel/security-model.h"

#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>

namespace {

using namespace lumbrake;
using namespace tn_test;

// One daemon for the whole program, started on first use.
live_daemon& daemon() {
    static std::unique_ptr<live_daemon> d = [] {
        auto p = std::make_unique<live_daemon>(scratch("cpdlga-live"));
        p->start();
        return p;
    }();
    return *d;
}

class live : public ::testing::Test {
protected:
    void SetUp() override {
        services().endpoint = daemon().soap_endpoint();
        services().errors.clear();
        proxy = std::make_unique<SoapClientProxy>(daemon().soap_endpoint());
    }
    void TearDown() override { services().endpoint.clear(); }

    std::vector<std::string> user_groups(const std::string& user, bool* admin = nullptr) {
        bool a = false;
        std::vector<std::string> groups;
        proxy->GetUserData(user, a, groups);
        if (admin) *admin = a;
        return groups;
    }
    // Whether the user's name and password open a SOAP session.
    bool logs_in(const std::string& user, const std::string& password) {
        SoapClientProxy p("http://" + url_encode_all(user) + ":" + url_encode_all(password) +
                          "@127.0.0.1:" + std::to_string(daemon().port()) + "/soap");
        bool admin = false;
        std::vector<std::string> groups;
        try {
            p.GetUserData(user, admin, groups);
            return true;
        } catch (const EasySoap::SOAPException&) {
            return false;
        }
    }

    std::unique_ptr<SoapClientProxy> proxy;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(live, SecurityDialogListsAndChangesUsersAndGroups) {
    WXUserGroupDialog d(nullptr);
    auto& users = *control<wxListCtrl>(d, 6699);
    auto& groups = *control<wxListCtrl>(d, 6700);
    EXPECT_TRUE(services().errors.empty());
    EXPECT_TRUE(contains(column(users, 0), daemon().user()));
    EXPECT_TRUE(contains(column(users, 0), "Anonymous"));
    EXPECT_EQ(column(users, 1), std::vector<std::string>(users.GetItemCount(), "Builtin"));
    EXPECT_EQ(column(groups, 0), (std::vector<std::string>{"All Users"}));
    screenshot(&d, "security-dialog");

    // A built-in user can be neither edited nor removed; a double click does nothing.
    select_row(users, find_row(users, daemon().user()));
    EXPECT_FALSE(enabled(d, 6704));
    EXPECT_FALSE(enabled(d, 6705));
    select_row(groups, 0);
    EXPECT_FALSE(enabled(d, 6707));
    {
        modal_script none;
        activate_row(users, find_row(users, daemon().user()));
        EXPECT_EQ(none.seen, 0);
    }

    {
        modal_script script;
        script.then<WXTextDialog>([](WXTextDialog& t) {
            open(t);
            EXPECT_EQ(press_ok(t), -1); // an empty name is refused
            t.text = "staff";
            t.TransferDataToWindow();
            return press_ok(t);
        });
        script.then<WXTextDialog>([](WXTextDialog& t) {
            t.text = "cancelled";
            return wxID_CANCEL;
        });
        script.then<WXUserDialog>([](WXUserDialog& u) {
            open(u);
            EXPECT_EQ(press_ok(u), -1); // no name yet
            control<wxTextCtrl>(u, "name")->SetValue("carol");
            control<wxTextCtrl>(u, "password")->SetValue("pw1");
            auto* list = control<wxListBox>(u, "groups");
            EXPECT_EQ(list->GetCount(), 1u); // user-defined groups only
            list->SetSelection(0);
            return press_ok(u);
        });
        click(d, 6706);
        click(d, 6706);
        click(d, 6703);
    }
    EXPECT_TRUE(services().errors.empty());
    EXPECT_EQ(column(groups, 0), (std::vector<std::string>{"staff", "All Users"}));
    EXPECT_EQ(column(groups, 1), (std::vector<std::string>{"User defined", "Builtin"}));
    ASSERT_EQ(users.GetItemText(0).utf8_string(), "carol");
    EXPECT_EQ(users.GetItemText(0, 1).utf8_string(), "User defined");
    EXPECT_EQ(user_groups("carol"), (std::vector<std::string>{"staff"}));
    EXPECT_TRUE(logs_in("carol", "pw1"));

    // A membership the dialog cannot offer (a group no longer listed) is kept by an edit.
    proxy->SetUserData("carol", false, {"staff", "ghost"});
    ASSERT_TRUE(contains(user_groups("carol"), "ghost"));
    {
        modal_script script;
        script.then<WXUserDialog>([](WXUserDialog& u) {
            open(u);
            EXPECT_FALSE(control<wxTextCtrl>(u, "name")->IsEnabled());
            EXPECT_EQ(control<wxTextCtrl>(u, "password")->GetValue(), PASSWORD_SENTINEL);
            EXPECT_EQ(control<wxListBox>(u, "groups")->GetCount(), 1u);
            control<wxCheckBox>(u, "admin")->SetValue(true);
            return press_ok(u); // the password field untouched
        });
        select_row(users, 0);
        EXPECT_TRUE(enabled(d, 6704));
        click(d, 6704);
    }
    bool admin = false;
    auto held = user_groups("carol", &admin);
    EXPECT_TRUE(admin);
    EXPECT_TRUE(contains(held, "staff"));
    EXPECT_TRUE(contains(held, "ghost"));
    EXPECT_TRUE(logs_in("carol", "pw1")); // no password was sent

    // The sentinel text typed into the field becomes the password.
    {
        modal_script script;
        script.then<WXUserDialog>([](WXUserDialog& u) {
            open(u);
            control<wxTextCtrl>(u, "password")->SetValue(PASSWORD_SENTINEL);
            return press_ok(u);
        });
        activate_row(users, find_row(users, "carol"));
    }
    EXPECT_TRUE(logs_in("carol", PASSWORD_SENTINEL));
    EXPECT_FALSE(logs_in("carol", "pw1"));

    // Remove: No keeps the user, Yes removes it; then the group.
    {
        modal_script script;
        script.answer(wxID_NO).answer(wxID_YES).answer(wxID_YES);
        select_row(users, find_row(users, "carol"));
        click(d, 6705);
        EXPECT_NE(find_row(users, "carol"), -1);
        select_row(users, find_row(users, "carol"));
        click(d, 6705);
        select_row(groups, find_row(groups, "staff"));
        click(d, 6707);
    }
    EXPECT_EQ(find_row(users, "carol"), -1);
    EXPECT_EQ(column(groups, 0), (std::vector<std::string>{"All Users"}));
    std::vector<std::string> u, bu, g, bg;
    proxy->EnumUsersAndGroups(u, bu, g, bg);
    EXPECT_TRUE(u.empty());
    EXPECT_TRUE(g.empty());
    EXPECT_TRUE(services().errors.empty());
}

TEST_F(live, SecurityDialogEditsRootAclsAndReloadsOnAStaleMagic) {
    proxy->AddGroup("readers");
    WXUserGroupDialog d(nullptr);
    auto& browsing = *control<wxListCtrl>(d, 6701);
    auto& gathering = *control<wxListCtrl>(d, 6702);
    auto rows_of = [&](RootACLKind kind) {
        std::vector<AccessSpec> acl;
        uint32_t magic = 0;
        proxy->GetRootACL(kind, acl, magic);
        std::vector<std::string> names;
        for (const auto& r : acl_rows(acl))
            names.push_back(r.name);
        return names;
    };
    EXPECT_EQ(column(browsing, 0), rows_of(ROOTACL_BROWSING));
    EXPECT_EQ(column(gathering, 0), rows_of(ROOTACL_CRAWLING));

    auto add_entry = [](const char* name, std::uint32_t mask) {
        return [name, mask](WXACLDialog& a) {
            open(a);
            a.name = name;
            a.mask = mask;
            a.TransferDataToWindow();
            return press_ok(a);
        };
    };
    {
        modal_script script;
        script.then<WXACLDialog>(add_entry("readers", 0x1));
        script.then<WXACLDialog>(add_entry("readers", 0x3));
        script.then<WXACLDialog>([](WXACLDialog& a) { return wxID_CANCEL; });
        click(d, 6708);
        click(d, 6711);
        click(d, 6711); // cancelled: nothing sent
    }
    EXPECT_TRUE(services().errors.empty());
    std::vector<AccessSpec> acl;
    uint32_t magic = 0;
    proxy->GetRootACL(ROOTACL_BROWSING, acl, magic);
    EXPECT_TRUE(std::count(acl.begin(), acl.end(), AccessSpec{"readers", READACCESS, false}));
    proxy->GetRootACL(ROOTACL_CRAWLING, acl, magic);
    EXPECT_TRUE(std::count(acl.begin(), acl.end(), AccessSpec{"readers", WRITEACCESS, false}));
    const long row = find_row(browsing, "readers");
    ASSERT_NE(row, -1);
    EXPECT_EQ(browsing.GetItemText(row, 1).utf8_string(), "Allow Read");

    // Another client changes the browsing ACL: the dialog's edit meets a stale magic, is
    // reported, and the reload shows the other client's list.
    proxy->GetRootACL(ROOTACL_BROWSING, acl, magic);
    acl.push_back({"Anonymous", READACCESS, true});
    proxy->SetRootACL(ROOTACL_BROWSING, acl, magic);
    {
        modal_script script;
        script.then<WXACLDialog>([](WXACLDialog& a) {
            open(a);
            EXPECT_EQ(a.name, "readers");
            EXPECT_EQ(a.mask, 0x1u);
            click_box(a, 6902); // deny write
            return press_ok(a);
        });
        select_row(browsing, find_row(browsing, "readers"));
        EXPECT_TRUE(enabled(d, 6709));
        activate_row(browsing, find_row(browsing, "readers"));
    }
    ASSERT_EQ(services().errors.size(), 1u);
    EXPECT_NE(services().errors[0].find("BadMagic"), std::string::npos) << services().errors[0];
    EXPECT_NE(find_row(browsing, "Anonymous"), -1);
    EXPECT_EQ(browsing.GetItemText(find_row(browsing, "readers"), 1).utf8_string(),
              "Allow Read");

    // After the reload the same edit goes through; removing the entry sends it away.
    services().errors.clear();
    {
        modal_script script;
        script.then<WXACLDialog>([](WXACLDialog& a) {
            open(a);
            click_box(a, 6902);
            return press_ok(a);
        });
        script.answer(wxID_YES);
        select_row(browsing, find_row(browsing, "readers"));
        click(d, 6709);
        EXPECT_EQ(browsing.GetItemText(find_row(browsing, "readers"), 1).utf8_string(),
                  "Allow Read - Deny Write");
        select_row(gathering, find_row(gathering, "readers"));
        click(d, 6713);
    }
    EXPECT_TRUE(services().errors.empty());
    proxy->GetRootACL(ROOTACL_BROWSING, acl, magic);
    EXPECT_TRUE(std::count(acl.begin(), acl.end(), AccessSpec{"readers", WRITEACCESS, true}));
    EXPECT_FALSE(contains(rows_of(ROOTACL_CRAWLING), "readers"));
    proxy->RemoveGroup("readers");
}

TEST_F(live, SecurityDialogClosesAfterOneReportWhenTheDaemonIsAway) {
    services().endpoint = "http://admin:secret@127.0.0.1:" +
                          std::to_string(live_daemon_detail::unused_port()) + "/soap";
    WXUserGroupDialog d(nullptr);
    pump_events(50); // the queued close waits for the dialog to be shown
    EXPECT_EQ(services().errors.size(), 1u);
    EXPECT_EQ(d.ShowModal(), wxID_OK);
    EXPECT_EQ(services().errors.size(), 1u);
    EXPECT_EQ(control<wxListCtrl>(d, 6699)->GetItemCount(), 0);
}

// A real archive plug-in with three document filters, and a pipe that also names an id the
// listing cannot show.
struct plugin_setup {
    std::vector<int32_t> ids;
    explicit plugin_setup(SoapClientProxy& proxy)
        : ids(add_fixture_doc_filters(
              proxy, std::string(TN_BINARY_DIR) + "/tests/plugins/fixtures/archive.so",
              daemon().deploy(), {"first", "second", "third"})) {}
};

std::vector<int32_t> root_pipe(SoapClientProxy& proxy, uint32_t* magic = nullptr) {
    RendererPluginPipe pipe;
    uint32_t m = 0;
    proxy.GetRootRendererPipe(pipe, m);
    if (magic) *magic = m;
    return pipe.DocFilterIDs;
}

TEST_F(live, PluginDialogReordersTheRootPipe) {
    const plugin_setup setup(*proxy);
    const int32_t first = setup.ids[0], second = setup.ids[1], third = setup.ids[2];
    const int32_t unlisted = 9999;
    uint32_t magic = 0;
    root_pipe(*proxy, &magic);
    proxy->SetRootRendererPipe({{third, unlisted, first}}, magic);

    WXPluginDialog d(nullptr);
    open(d);
    auto& list = *control<wxListCtrl>(d, 7299);
    auto names = column(list, 0);
    // Other filters the daemon lists (built-in ones) come after ours when their plug-in is an
    // archive plug-in; ours are what this test looks at.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"third", "first", "second"}));
    EXPECT_EQ(list.GetItemData(0), third);
    EXPECT_EQ(list.GetItemData(2), -second);
    EXPECT_FALSE(enabled(d, 7300));
    EXPECT_FALSE(enabled(d, 7301));
    EXPECT_FALSE(enabled(d, 7302));
    screenshot(&d, "plugins-dialog");

    // "second" enabled and moved to the top.
    open(d);
    select_row(list, 2);
    EXPECT_EQ(control<wxStaticText>(d, "description")->GetLabel(), "the second filter");
    EXPECT_FALSE(control<wxCheckBox>(d, 7300)->GetValue());
    click_box(d, 7300);
    EXPECT_EQ(list.GetItemData(2), second);
    click(d, 7301);
    click(d, 7301);
    EXPECT_FALSE(enabled(d, 7301));
    EXPECT_TRUE(enabled(d, 7302));
    EXPECT_EQ(list.GetItemText(0).utf8_string(), "second");
    EXPECT_EQ(press_ok(d), wxID_OK);
    EXPECT_EQ(root_pipe(*proxy), (std::vector<int32_t>{second, unlisted, third, first}));
    EXPECT_TRUE(services().errors.empty());

    // Cancel sends nothing.
    {
        WXPluginDialog c(nullptr);
        open(c);
        select_row(*control<wxListCtrl>(c, 7299), 0);
        click_box(c, 7300);
    }
    EXPECT_EQ(root_pipe(*proxy), (std::vector<int32_t>{second, unlisted, third, first}));

    // A pipe changed by someone else meanwhile: OK is refused with a report, the dialog stays.
    WXPluginDialog s(nullptr);
    open(s);
    root_pipe(*proxy, &magic);
    proxy->SetRootRendererPipe({{first}}, magic);
    EXPECT_EQ(press_ok(s), -1);
    EXPECT_EQ(services().errors.size(), 1u);
    EXPECT_EQ(root_pipe(*proxy), (std::vector<int32_t>{first}));
}

TEST_F(live, PluginDialogClosesCancelledWhenTheDaemonIsAway) {
    services().endpoint = "http://admin:secret@127.0.0.1:" +
                          std::to_string(live_daemon_detail::unused_port()) + "/soap";
    WXPluginDialog d(nullptr);
    EXPECT_EQ(d.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(services().errors.size(), 1u);
}

} // namespace

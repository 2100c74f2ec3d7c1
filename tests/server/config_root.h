// A real host root in a temporary directory, made the current directory (the module opens its files by bare
// name there), with the host's table installed, a started network instance and the settings, the
// connection-control list and the history reset. Shared by the configuration, writer and ACL tests.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/root.h"
#include "host/table.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "tcp/tcp.h"
#include "ui/ui_types.h"

class ConfigRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zz_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0700), 0);
        ASSERT_NE(getcwd(old_cwd_, sizeof(old_cwd_)), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
        host_set_root(root_);
        table_fill(&table_);
        ASSERT_EQ(mod_host_install(&table_), 1);
        mod_tcp_instance = tcp_startup_ex(0, 30, "config-test");
        ASSERT_GE(mod_tcp_instance, 1);
        mod_config_reset();
        acl_init(&acl_list);
        stw_history_reset();
        ui_message_box_reset();
    }
    void TearDown() override {
        mod_config_reset();
        acl_clear(&acl_list);
        stw_history_reset();
        tcp_shutdown(mod_tcp_instance);
        mod_tcp_instance = 0;
        EXPECT_EQ(chdir(old_cwd_), 0);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    void write_file(const std::string& name, const std::string& text) {
        std::ofstream f(root_ + "/" + name, std::ios::binary);
        f << text;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream f(root_ + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& name) const {
        struct stat st;
        return lstat((root_ + "/" + name).c_str(), &st) == 0;
    }
    // Names in the root's top directory.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        DIR* dir = opendir(root_.c_str());
        if (!dir) return names;
        while (dirent* e = readdir(dir)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(dir);
        return names;
    }

    // The history's lines, oldest first.
    static std::vector<std::string> history() {
        std::vector<std::string> lines;
        for (ListNode* n = stw_history.head; n; n = n->next)
            lines.emplace_back(static_cast<const char*>(n->data));
        return lines;
    }
    // The body lines of section `name` of KESTROX.INI (line ends removed).
    std::vector<std::string> section_body(const std::string& name) const {
        std::vector<std::string> body;
        std::istringstream in(read_file("KESTROX.INI"));
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == '[') {
                if (inside) break;
                inside = line == "[" + name + "]";
                continue;
            }
            if (inside) body.push_back(line);
        }
        return body;
    }

    std::string root_;
    char old_cwd_[4096] = {};
    HostFunctionTable table_{};
};

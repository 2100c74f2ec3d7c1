// A real host root in a temporary directory: made with its host and tmp directories, set as the host's root
// under the host name mail.example.org, with the test's users added; removed again with all it holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/root.h"
#include "host/users.h"

namespace testroot {

struct User {
    const char* name;
    const char* password;
};

// Makes the root from `tmpl` (a mkdtemp template) into `root` and adds `users`. Fatal failures stop it; call
// it inside ASSERT_NO_FATAL_FAILURE.
inline void make(std::string& root, const char* tmpl, const std::vector<User>& users) {
    std::string name = tmpl;
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root = name;
    ASSERT_EQ(mkdir((root + "/host").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/tmp").c_str(), 0700), 0);
    host_set_root(root);
    config_set_myname("mail.example.org");
    for (const User& u : users) ASSERT_EQ(users_add(u.name, u.password), USERS_OK) << u.name;
}

inline void remove(const std::string& root) {
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace testroot

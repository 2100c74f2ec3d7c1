// kestrox: the host program. Makes a root, manages its users, delivers and imports mail, serves the module
// and prints its statistics.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/root.h"
#include "host/serve.h"
#include "host/stats.h"
#include "host/store.h"
#include "host/users.h"

namespace {

const char* const USAGE =
    "usage: kestrox COMMAND [--root DIR] [ARGUMENTS]\n"
    "  serve   [--root DIR] [--module PATH]   load the module and serve until SIGINT or SIGTERM\n"
    "                                         (SIGUSR1 toggles pause, SIGUSR2 toggles run)\n"
    "  init    [--root DIR] [--myname NAME]   make a root: KESTROX.INI, directories, a self-signed "
    "certificate\n"
    "  adduser [--root DIR] NAME              add a user; the password is read from stdin\n"
    "  passwd  [--root DIR] NAME              set a user's password, read from stdin\n"
    "  deliver [--root DIR] NAME [FOLDER]     one message on stdin into the INBOX or a folder\n"
    "  import  [--root DIR] NAME FOLDER FILE  an mbox file or a Maildir folder into a folder\n"
    "  stats   [--root DIR]                   the module's counters\n"
    "The root is DIR, else $KESTROX_ROOT, else ./var.\n";

struct Args {
    std::string command;
    std::string root;
    std::string module;
    std::string myname;
    bool has_module = false;
    std::vector<std::string> rest;
};

int usage_error(const char* what) {
    std::fprintf(stderr, "kestrox: %s\n%s", what, USAGE);
    return 2;
}

// Parses the options wherever they stand; "--" ends them. Returns false with a message on a bad option.
bool parse_args(int argc, char** argv, Args* a, std::string* err) {
    if (argc < 2) {
        *err = "no command given";
        return false;
    }
    a->command = argv[1];
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg.rfind("--", 0) == 0) {
            std::string name = arg, value;
            size_t eq = arg.find('=');
            bool inline_value = eq != std::string::npos;
            if (inline_value) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            if (name != "--root" && name != "--module" && name != "--myname") {
                *err = "unknown option " + name;
                return false;
            }
            if (!inline_value) {
                if (i + 1 >= argc) {
                    *err = "option " + name + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            if (name == "--root") a->root = value;
            if (name == "--module") {
                a->module = value;
                a->has_module = true;
            }
            if (name == "--myname") a->myname = value;
            continue;
        }
        a->rest.push_back(arg);
    }
    if (a->root.empty()) {
        const char* env = std::getenv("KESTROX_ROOT");
        a->root = (env != nullptr && *env != '\0') ? env : "var";
    }
    return true;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return std::string();
    return buf;
}

// mkdir -p
bool make_dirs(const std::string& path) {
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        cur = path.substr(0, slash);
        if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        i = slash + 1;
    }
    return true;
}

// Resolves an existing root, sets it for the slots and reads its configuration. False with a message.
bool open_root(const Args& a, std::string* root_out) {
    std::string root = real_path(a.root);
    if (root.empty() || ::access((root + "/" CONFIG_INI_NAME).c_str(), R_OK) != 0) {
        std::fprintf(stderr, "kestrox: %s is no kestrox root (make one with: kestrox init --root %s)\n",
                     a.root.c_str(), a.root.c_str());
        return false;
    }
    host_set_root(root);
    config_load();
    *root_out = root;
    return true;
}

std::string default_myname() {
    char name[256];
    if (::gethostname(name, sizeof name) != 0) return "localhost";
    name[sizeof name - 1] = '\0';
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '.' || c == '-')) return "localhost";
    }
    return *name != '\0' ? name : "localhost";
}

int cmd_init(const Args& a) {
    if (!a.rest.empty()) return usage_error("init takes no arguments");
    std::string myname = a.myname.empty() ? default_myname() : a.myname;
    for (unsigned char c : myname) {
        if (c < 0x21 || c == 0x7F || c == '#' || c == '[' || c == ']')
            return usage_error("unusable --myname");
    }
    if (!make_dirs(a.root)) {
        std::fprintf(stderr, "kestrox: cannot make %s: %s\n", a.root.c_str(), std::strerror(errno));
        return 1;
    }
    std::string root = real_path(a.root);
    if (root.empty()) {
        std::fprintf(stderr, "kestrox: cannot resolve %s: %s\n", a.root.c_str(), std::strerror(errno));
        return 1;
    }
    if (config_init_root(root.c_str(), myname.c_str()) != 1) return 1;
    std::printf("root %s is ready; it has no users yet. Add one with:\n  kestrox adduser --root %s NAME\n",
                root.c_str(), root.c_str());
    return 0;
}

int cmd_user(const Args& a, bool adding) {
    if (a.rest.size() != 1) return usage_error(adding ? "adduser takes one NAME" : "passwd takes one NAME");
    const char* name = a.rest[0].c_str();
    if (!users_name_valid(name)) {
        std::fprintf(
            stderr,
            "kestrox: '%s' is no usable user name (letters, digits, '.', '_' and '-', starting with a "
            "letter or digit, at most %d characters)\n",
            name, USERS_NAME_MAX);
        return 1;
    }
    std::string root;
    if (!open_root(a, &root)) return 1;
    char password[1024];
    if (users_read_password(stdin, 1, password, sizeof password) != 1) return 1;
    int r = adding ? users_add(name, password) : users_set_password(name, password);
    explicit_bzero(password, sizeof password);
    switch (r) {
        case USERS_OK:
            std::printf(adding ? "user %s added\n" : "password of %s changed\n", name);
            return 0;
        case USERS_EXISTS:
            std::fprintf(stderr,
                         "kestrox: a user %s exists already (names are matched without regard to case)\n",
                         name);
            return 1;
        case USERS_NO_USER:
            std::fprintf(stderr, "kestrox: there is no user %s\n", name);
            return 1;
        case USERS_BAD_PASSWORD:
            std::fprintf(stderr, "kestrox: a password holds at most %d characters\n", USERS_PASSWORD_MAX);
            return 1;
        default:
            std::fprintf(stderr, "kestrox: cannot write the users file: %s\n", std::strerror(errno));
            return 1;
    }
}

int cmd_serve(const Args& a) {
    if (!a.rest.empty()) return usage_error("serve takes no arguments");
    // The module path is resolved here, before serve changes into the root.
    std::string module = serve_resolve_module(a.has_module ? a.module.c_str() : nullptr);
    if (module.empty()) {
        if (a.has_module)
            std::fprintf(stderr, "kestrox: no module at %s\n", a.module.c_str());
        else
            std::fprintf(stderr, "kestrox: no " SERVE_MODULE_NAME " beside kestrox; give --module PATH\n");
        return 1;
    }
    std::string root = real_path(a.root);
    if (root.empty() || ::access((root + "/" CONFIG_INI_NAME).c_str(), R_OK) != 0) {
        std::fprintf(stderr, "kestrox: %s is no kestrox root (make one with: kestrox init --root %s)\n",
                     a.root.c_str(), a.root.c_str());
        return 1;
    }
    return serve_run(root, module);
}

int cmd_stats(const Args& a) {
    if (!a.rest.empty()) return usage_error("stats takes no arguments");
    std::string root;
    if (!open_root(a, &root)) return 1;
    if (stats_print(stdout) != 1) {
        std::fprintf(stderr, "kestrox: no statistics in %s yet (they appear while kestrox serve runs)\n",
                     root.c_str());
        return 1;
    }
    return 0;
}

int cmd_deliver(const Args& a) {
    if (a.rest.empty() || a.rest.size() > 2) return usage_error("deliver takes NAME [FOLDER]");
    std::string root;
    if (!open_root(a, &root)) return 1;
    char err[512] = "";
    if (store_deliver(a.rest[0].c_str(), a.rest.size() == 2 ? a.rest[1].c_str() : nullptr, stdin, err,
                      sizeof err) != 1) {
        std::fprintf(stderr, "kestrox: not delivered: %s\n", err);
        return 1;
    }
    return 0;
}

int cmd_import(const Args& a) {
    if (a.rest.size() != 3) return usage_error("import takes NAME FOLDER FILE");
    std::string root;
    if (!open_root(a, &root)) return 1;
    // The source is named relative to where the command was started.
    char err[512] = "";
    int n = store_import(a.rest[0].c_str(), a.rest[1].c_str(), a.rest[2].c_str(), err, sizeof err);
    if (n < 0) {
        std::fprintf(stderr, "kestrox: nothing imported: %s\n", err);
        return 1;
    }
    std::printf("imported %d message%s into %s of %s\n", n, n == 1 ? "" : "s", a.rest[1].c_str(),
                a.rest[0].c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    std::string err;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "help") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (!parse_args(argc, argv, &a, &err)) return usage_error(err.c_str());
    if (a.has_module && a.command != "serve") return usage_error("--module belongs to serve");
    if (!a.myname.empty() && a.command != "init") return usage_error("--myname belongs to init");
    if (a.command == "serve") return cmd_serve(a);
    if (a.command == "init") return cmd_init(a);
    if (a.command == "adduser") return cmd_user(a, true);
    if (a.command == "passwd") return cmd_user(a, false);
    if (a.command == "deliver") return cmd_deliver(a);
    if (a.command == "import") return cmd_import(a);
    if (a.command == "stats") return cmd_stats(a);
    return usage_error(("unknown command " + a.command).c_str());
}

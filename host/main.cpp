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
#include "host/fileio.h"
#include "host/root.h"
#include "host/serve.h"
#include "host/stats.h"
#include "host/store.h"
#include "host/ui.h"
#include "host/users.h"

namespace {

const char* const USAGE =
    "usage: kestrox COMMAND [--root DIR] [ARGUMENTS]     (kestrox COMMAND --help tells more)\n"
    "  serve   [--root DIR] [--module PATH] [--ui=png[:DIR]|x11]   load the module and serve until SIGINT "
    "or SIGTERM\n"
    "  init    [--root DIR] [--myname NAME]   make a root: KESTROX.INI, directories, a self-signed "
    "certificate\n"
    "  adduser [--root DIR] NAME              add a user; the password is read from stdin\n"
    "  passwd  [--root DIR] NAME              set a user's password, read from stdin\n"
    "  deliver [--root DIR] [--create] NAME [FOLDER]   one message on stdin into the INBOX or a folder\n"
    "  import  [--root DIR] NAME FOLDER FILE  an mbox file or a Maildir folder into a folder\n"
    "  stats   [--root DIR]                   the module's counters\n"
    "  ui      [--root DIR] COMMAND [ARGS]    drive the user interface of a serve that runs with --ui\n"
    "  --version                              the version\n"
    "The root is DIR, else $KESTROX_ROOT, else ./var.\n";

struct CommandHelp {
    const char* command;
    const char* text;
};

// The texts for --help, separate from the dispatch at the end of main: a new command needs an
// entry in both, since main reports a command without a help text as unknown when --help is given.
const CommandHelp COMMAND_HELP[] = {
    {"serve",
     "usage: kestrox serve [--root DIR] [--module PATH] [--ui=png[:DIR]|--ui=x11]\n"
     "Loads the module (PATH, else " SERVE_MODULE_NAME
     " beside kestrox, in ../server or in ../lib) and serves\n"
     "the root until SIGINT or SIGTERM. SIGUSR1 toggles pause, SIGUSR2 toggles listening. The host's lines "
     "and\n"
     "the module's general log (LOGFILE) are echoed to stderr; ROOT/logs/host.log keeps the host's lines.\n"
     "One serve at a time per root. Exit status: 0 after a clean stop, 1 when the module cannot be loaded "
     "or\n"
     "started, the main port cannot be opened or the root is served already, 2 for a usage error.\n"
     "--ui shows the module's status window in a host window: png keeps a PNG of the screen in DIR (default\n"
     "ROOT/" UI_SCREEN_DIR "/" UI_SCREEN_NAME
     ", written when it changes, at most once a second); x11 shows the windows on $DISPLAY. Either way\n"
     "kestrox ui drives it through ROOT/" UI_SOCKET_NAME ".\n"},
    {"init",
     "usage: kestrox init [--root DIR] [--myname NAME]\n"
     "Makes a root: KESTROX.INI (ports 1143 and 1993, plain-text logins before TLS only from loopback, the\n"
     "general log logs/" CONFIG_LOGFILE_NAME
     "), ZAZIVOVU.ACL, host/certificate.pem (self-signed, with its key)\n"
     "and its public copy certificate.pem for clients. Parts that exist are kept. NAME is the greeting's "
     "host\n"
     "name (default: this machine's name).\n"},
    {"adduser",
     "usage: kestrox adduser [--root DIR] NAME\n"
     "Adds the user NAME (letters, digits, '.', '_', '-'). The password is read from stdin (asked twice on "
     "a\n"
     "terminal); an empty one is refused while NO_NUL_PASSWORDS is on.\n"},
    {"passwd",
     "usage: kestrox passwd [--root DIR] NAME\n"
     "Sets the password of the user NAME, read from stdin (asked twice on a terminal).\n"},
    {"deliver",
     "usage: kestrox deliver [--root DIR] [--create] NAME [FOLDER]\n"
     "Files one message read from stdin into the INBOX of NAME, or into FOLDER ('/' separates levels). The\n"
     "folder must exist unless --create is given. Works while serve runs.\n"},
    {"import",
     "usage: kestrox import [--root DIR] NAME FOLDER FILE\n"
     "Imports an mbox file or a Maildir folder FILE into FOLDER of NAME (made when missing). Works while "
     "serve\n"
     "runs.\n"},
    {"stats",
     "usage: kestrox stats [--root DIR]\n"
     "Prints the module's counters as the running (or last) serve published them.\n"},
    {"ui",
     "usage: kestrox ui [--root DIR] COMMAND [ARGS]\n"
     "Drives the user interface of the serve that runs on the root with --ui, through ROOT/" UI_SOCKET_NAME
     ":\n"
     "  pause [on|off]   toggle (or set) the module's pause switch; prints the new state\n"
     "  click X Y        a left click at screen coordinates X Y (those of the screen's PNG)\n"
     "  key NAME         one key, with modifiers joined by '+': enter, escape, tab, f1, ctrl+c, alt+enter\n"
     "  type TEXT        types the text (the rest of the line)\n"
     "  resize W H       sizes the host window (not below its smallest size); prints the size taken\n"
     "  config           opens the module's configuration in the user interface\n"
     "  copy             prints the clipboard's text\n"
     "  snap FILE        writes a PNG of the screen to FILE\n"
     "Exit status: 0 done, 1 refused or failed (the reason on stderr), 2 for a usage error.\n"},
};

// Matches the exact name. The null result lets main choose: "kestrox help NAME" falls back to the
// general usage, while "kestrox NAME --help" becomes a usage error.
const char* command_help(const std::string& command) {
    for (const CommandHelp& h : COMMAND_HELP) {
        if (command == h.command) return h.text;
    }
    return nullptr;
}

// The parsed command line. After parse_args succeeds, root is not empty. The has_ flags tell an
// option given with an empty value from one not given; myname has no such flag, so an empty one
// counts as not given.
struct Args {
    std::string command;
    std::string root;
    std::string module;
    std::string myname;
    std::string ui;
    bool has_module = false;
    bool has_ui = false;
    bool create = false;
    bool help = false;
    std::vector<std::string> rest;
};

// Prints the complaint and the general usage and returns 2, the exit status for usage errors, so
// that a command can return the result directly.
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
    // The first argument is taken as the command whatever it looks like, so options have to follow
    // it: in "kestrox --root X stats" the command would be "--root".
    a->command = argv[1];
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Lets an argument begin with dashes: in "deliver -- --odd" the second word lands in rest.
        // A further "--" is an ordinary argument too, because options is false by then.
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && (arg == "--help" || arg == "-h")) {
            a->help = true;
            continue;
        }
        if (options && arg == "--create") {
            a->create = true;
            continue;
        }
        if (options && arg.rfind("--", 0) == 0) {
            std::string name = arg, value;
            // Splits at the first '=' and leaves later ones in the value: "--root=/a=b" gives the
            // name "--root" and the value "/a=b".
            size_t eq = arg.find('=');
            bool inline_value = eq != std::string::npos;
            if (inline_value) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            // Checked before a value is fetched, so an unknown option at the end of the line is
            // reported as unknown and not as lacking a value.
            if (name != "--root" && name != "--module" && name != "--myname" && name != "--ui") {
                *err = "unknown option " + name;
                return false;
            }
            if (!inline_value) {
                if (i + 1 >= argc) {
                    *err = "option " + name + " needs a value";
                    return false;
                }
                // Takes the next argument even when it starts with dashes, and moves i past it so
                // that the loop does not read it again. "--root --create" therefore names a root
                // called "--create".
                value = argv[++i];
            }
            if (name == "--root") a->root = value;
            if (name == "--module") {
                a->module = value;
                a->has_module = true;
            }
            if (name == "--myname") a->myname = value;
            if (name == "--ui") {
                a->ui = value;
                a->has_ui = true;
            }
            continue;
        }
        // Words with a single dash, other than -h, also end up here as plain arguments. Each
        // command checks the number of them itself.
        a->rest.push_back(arg);
    }
    // An empty --root value counts as not given. An empty KESTROX_ROOT is likewise passed over in
    // favour of "var", relative to the current directory.
    if (a->root.empty()) {
        const char* env = std::getenv("KESTROX_ROOT");
        a->root = (env != nullptr && *env != '\0') ? env : "var";
    }
    return true;
}

// `path` made absolute against the current directory (not resolved), for messages.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    // Without a current directory the relative path is returned as it is, which is still good
    // enough for a message.
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// Resolves symbolic links and dot parts, so the path has to exist. Returns an empty string on
// failure and leaves errno from realpath for the caller's message.
std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return std::string();
    return buf;
}

// mkdir -p
bool make_dirs(const std::string& path) {
    std::string cur;
    size_t i = 0;
    // Makes each leading part in turn: "/a/b" gives "", "/a" and "/a/b", and the empty one is
    // skipped. The <= lets the last part through although no slash follows it; i then becomes size
    // + 1 and the loop ends.
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        cur = path.substr(0, slash);
        // EEXIST is accepted so that init can run again on an existing root. On other errors errno
        // stays set for the caller's message.
        if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        i = slash + 1;
    }
    return true;
}

// Resolves the root and checks that it holds a readable configuration. False with a message.
bool find_root(const Args& a, std::string* root_out) {
    std::string root = real_path(a.root);
    // The second half of the test runs when the path resolved, so errno then comes from access and
    // the message below can tell an absent configuration from an unreadable one.
    if (root.empty() || ::access((root + "/" CONFIG_INI_NAME).c_str(), R_OK) != 0) {
        std::string shown = root.empty() ? absolute(a.root) : root;
        std::fprintf(stderr,
                     "kestrox: %s is no kestrox root: %s/" CONFIG_INI_NAME
                     " %s (make one with: kestrox "
                     "init --root %s)\n",
                     shown.c_str(), shown.c_str(),
                     root.empty() || errno == ENOENT ? "does not exist" : std::strerror(errno),
                     shown.c_str());
        return false;
    }
    *root_out = root;
    return true;
}

// Resolves an existing root, sets it for the slots and reads its configuration. False with a message.
bool open_root(const Args& a, std::string* root_out) {
    std::string root;
    if (!find_root(a, &root)) return false;
    host_set_root(root);
    config_load();
    *root_out = root;
    return true;
}

// Users listed in ROOT/host/users; -1 when the file cannot be read.
int count_users(const std::string& root) {
    std::string text;
    // A result of 0 counts as no users; a negative one becomes -1, so that cmd_init can report a
    // file it could not read instead of an empty list.
    int r = fileio_read_all((root + "/host/users").c_str(), 16 << 20, &text);
    if (r == 0) return 0;
    if (r < 0) return -1;
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Lets a last line without a line end be counted like the others.
        if (nl == std::string::npos) nl = text.size();
        // Counts a line that is not empty, does not start with '#' and has a ':' before its end.
        // In "#x\nann:1\nbob" that is one user: the first line is a comment and the last has no
        // colon, so find returns npos, which is not below nl.
        if (nl > pos && text[pos] != '#' && text.find(':', pos) < nl) ++n;
        pos = nl + 1;
    }
    return n;
}

// Whether the module refuses empty passwords: NO_NUL_PASSWORDS of [ZazivovU] (default 1, also for a value
// the module refuses).
bool empty_passwords_refused(const std::string& root) {
    std::string text;
    // A configuration that cannot be read gives the stricter answer, that empty passwords are
    // refused.
    if (fileio_read_all((root + "/" CONFIG_INI_NAME).c_str(), 4 << 20, &text) != 1) return true;
    int32_t value = 1;
    if (config_ini_number(text, CONFIG_MODULE_SECTION, "NO_NUL_PASSWORDS", &value, true) != 1) return true;
    return value != 0;
}

std::string default_myname() {
    char name[256];
    if (::gethostname(name, sizeof name) != 0) return "localhost";
    // gethostname need not terminate a name that it had to cut, so the last byte is set here
    // before the loop looks for the end.
    name[sizeof name - 1] = '\0';
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // One character outside letters, digits, '.' and '-' discards the whole name; it is not
        // repaired.
        if (!(std::isalnum(c) || c == '.' || c == '-')) return "localhost";
    }
    return *name != '\0' ? name : "localhost";
}

// Works in a fixed order: check the name, make the directories, resolve the path, then fill the
// root. Running it again on an existing root is allowed, and the number of users found then picks
// the closing message.
int cmd_init(const Args& a) {
    if (!a.rest.empty()) return usage_error("init takes no arguments");
    std::string myname = a.myname.empty() ? default_myname() : a.myname;
    // Checks the default name as well as a given one, before anything is made on disk. Control
    // bytes, the space, DEL, '#', '[' and ']' are refused; bytes from 0x80 up pass.
    for (unsigned char c : myname) {
        if (c < 0x21 || c == 0x7F || c == '#' || c == '[' || c == ']')
            return usage_error("unusable --myname");
    }
    if (!make_dirs(a.root)) {
        std::fprintf(stderr, "kestrox: cannot make %s: %s\n", absolute(a.root).c_str(), std::strerror(errno));
        return 1;
    }
    // Has to follow make_dirs, because realpath fails for a path that does not exist yet.
    std::string root = real_path(a.root);
    if (root.empty()) {
        std::fprintf(stderr, "kestrox: cannot resolve %s: %s\n", absolute(a.root).c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (config_init_root(root.c_str(), myname.c_str()) != 1) return 1;
    // The count serves the message alone: a users file that cannot be read is mentioned, but the
    // exit status stays 0 because the root itself was made.
    int users = count_users(root);
    if (users == 0) {
        std::printf(
            "root %s is ready; it has no users yet. Add one with:\n  kestrox adduser --root %s NAME\n",
            root.c_str(), root.c_str());
    } else if (users > 0) {
        std::printf(
            "root %s is ready; it has %d user%s. Add another with:\n  kestrox adduser --root %s NAME\n",
            root.c_str(), users, users == 1 ? "" : "s", root.c_str());
    } else {
        std::printf("root %s is ready, but its users file %s/host/users cannot be read: %s\n", root.c_str(),
                    root.c_str(), std::strerror(errno));
    }
    return 0;
}

// What adduser and passwd say of a user that exists already, or of one that does not. Return 1.
int say_user_exists(const char* name, const std::string& root) {
    std::fprintf(stderr,
                 "kestrox: a user %s exists already in %s (names are matched without regard to case)\n", name,
                 root.c_str());
    return 1;
}

int say_no_user(const char* name, const std::string& root) {
    std::fprintf(stderr, "kestrox: there is no user %s in %s\n", name, root.c_str());
    return 1;
}

// Serves both adduser and passwd; `adding` selects the expected state of the user, the call that
// writes and the messages. Cheap checks come first, so a wrong name or root is reported before
// anyone types a password.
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
    // The user is checked before a password is asked for; users_add and users_set_password check again.
    char canonical[USERS_NAME_MAX + 1];
    // canonical receives the name as found by the lookup, which may differ in case from the typed
    // one. It is read just when the user exists.
    bool exists = users_canonical(name, canonical, sizeof canonical) == 1;
    if (adding && exists) return say_user_exists(canonical, root);
    if (!adding && !exists) return say_no_user(name, root);
    char password[1024];
    if (users_read_password(stdin, 1, password, sizeof password) != 1) return 1;
    // Needs the root's configuration file, so it can run only after open_root has resolved the
    // root. An empty password passes when the setting is 0.
    if (password[0] == '\0' && empty_passwords_refused(root)) {
        std::fprintf(
            stderr,
            "kestrox: an empty password is refused for %s: NO_NUL_PASSWORDS is on in %s/" CONFIG_INI_NAME
            "\n",
            name, root.c_str());
        return 1;
    }
    int r = adding ? users_add(name, password) : users_set_password(name, password);
    // Wipes the password as soon as it has been used, before the result is reported. Unlike a
    // plain memset, explicit_bzero is not dropped by the optimiser.
    explicit_bzero(password, sizeof password);
    switch (r) {
        case USERS_OK:
            // Both formats take the same two strings in the same order, name and then root; keep
            // it so when changing either text.
            std::printf(adding ? "user %s added to %s\n" : "password of %s changed in %s\n", name,
                        root.c_str());
            return 0;
        // Can still happen after the check above, because another process may add the user while
        // the password is being typed. The next case covers the reverse for passwd.
        case USERS_EXISTS:
            return say_user_exists(name, root);
        case USERS_NO_USER:
            return say_no_user(name, root);
        case USERS_BAD_PASSWORD:
            std::fprintf(stderr,
                         "kestrox: the password of %s is refused: at most %d characters, no line break\n",
                         name, USERS_PASSWORD_MAX);
            return 1;
        default:
            std::fprintf(stderr, "kestrox: cannot write the users file %s/host/users: %s\n", root.c_str(),
                         std::strerror(errno));
            return 1;
    }
}

// Everything that depends on the starting directory is resolved here, since serve_run changes into
// the root: the module path, the root and the directory given with --ui.
int cmd_serve(const Args& a) {
    if (!a.rest.empty()) return usage_error("serve takes no arguments");
    // The module path is resolved here, before serve changes into the root.
    std::string module = serve_resolve_module(a.has_module ? a.module.c_str() : nullptr);
    if (module.empty()) {
        if (a.has_module)
            std::fprintf(stderr, "kestrox: no module at %s\n", absolute(a.module).c_str());
        else
            std::fprintf(stderr, "kestrox: no " SERVE_MODULE_NAME
                                 " beside kestrox, in ../server or in ../lib; "
                                 "give --module PATH\n");
        return 1;
    }
    std::string root;
    // find_root and not open_root: serve_run sets the root and loads the configuration itself.
    if (!find_root(a, &root)) return 1;
    UiOptions ui;
    if (a.has_ui) {
        std::string err;
        // absolute(".") passes the directory the command was started in, taken before serve_run
        // leaves it. A mode that is refused ends as a usage error with status 2.
        if (ui_parse_mode(a.ui, absolute("."), &ui, &err) != 1) return usage_error(err.c_str());
    }
    return serve_run(root, module, ui);
}

int cmd_ui(const Args& a) {
    if (a.rest.empty()) return usage_error("ui takes a command (kestrox ui --help lists them)");
    // Resolves the directory without looking for a configuration file, unlike the commands that go
    // through find_root. ui_client decides the exit status.
    std::string root = real_path(a.root);
    if (root.empty()) {
        std::fprintf(stderr, "kestrox: %s is no kestrox root: %s\n", absolute(a.root).c_str(),
                     std::strerror(errno));
        return 1;
    }
    return ui_client(root, a.rest);
}

int cmd_stats(const Args& a) {
    if (!a.rest.empty()) return usage_error("stats takes no arguments");
    std::string root;
    if (!open_root(a, &root)) return 1;
    if (stats_print(stdout) != 1) {
        std::fprintf(stderr,
                     "kestrox: no statistics in %s/" STATS_FILE
                     " yet (they appear while kestrox serve runs)\n",
                     root.c_str());
        return 1;
    }
    return 0;
}

int cmd_deliver(const Args& a) {
    if (a.rest.empty() || a.rest.size() > 2) return usage_error("deliver takes NAME [FOLDER]");
    std::string root;
    if (!open_root(a, &root)) return 1;
    // The folder defaults to INBOX when one argument is given; the count check above has ruled out
    // none and more than two.
    const char* folder = a.rest.size() == 2 ? a.rest[1].c_str() : "INBOX";
    // Starts empty so that the message below prints a valid string even if nothing is put into it.
    char err[512] = "";
    // The hint about --create depends on err being exactly "no such folder", so a change of that
    // text in store_deliver has to be repeated in the comparison below.
    if (store_deliver(a.rest[0].c_str(), folder, stdin, err, sizeof err, a.create) != 1) {
        std::fprintf(stderr, "kestrox: not delivered to folder %s of user %s in %s: %s%s\n", folder,
                     a.rest[0].c_str(), root.c_str(), err,
                     std::strcmp(err, "no such folder") == 0 ? " (give --create to make it)" : "");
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
    std::vector<std::string> skipped;
    // A negative result is a failure with its reason in err. Zero is a success and prints
    // "imported 0 messages".
    int n = store_import(a.rest[0].c_str(), a.rest[1].c_str(), a.rest[2].c_str(), err, sizeof err, &skipped);
    // Listed before the result is examined, so skipped entries are named on stderr even when the
    // import as a whole failed.
    for (const std::string& entry : skipped) std::fprintf(stderr, "kestrox: skipped %s\n", entry.c_str());
    if (n < 0) {
        std::fprintf(stderr, "kestrox: nothing imported from %s into folder %s of user %s in %s: %s\n",
                     absolute(a.rest[2]).c_str(), a.rest[1].c_str(), a.rest[0].c_str(), root.c_str(), err);
        return 1;
    }
    std::printf("imported %d message%s into %s of %s", n, n == 1 ? "" : "s", a.rest[1].c_str(),
                a.rest[0].c_str());
    if (!skipped.empty())
        std::printf(" (%zu entr%s skipped)", skipped.size(), skipped.size() == 1 ? "y" : "ies");
    std::printf("\n");
    return 0;
}

}  // namespace

// Handles help and version first, then parses, then checks that each option fits the command, and
// last runs the command. The command's return value becomes the exit status.
int main(int argc, char** argv) {
    Args a;
    std::string err;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "help") == 0)) {
        // "kestrox help import" prints that command's text. An unknown name prints the general
        // usage, still with status 0.
        const char* text = argc >= 3 ? command_help(argv[2]) : nullptr;
        std::fputs(text != nullptr ? text : USAGE, stdout);
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0)) {
        std::printf("kestrox %s\n", KESTROX_VERSION);
        return 0;
    }
    if (!parse_args(argc, argv, &a, &err)) return usage_error(err.c_str());
    // Comes before the checks below, so "init --create --help" shows the help of init instead of
    // complaining about --create. An option unknown to parse_args is refused earlier, even with
    // --help.
    if (a.help) {
        const char* text = command_help(a.command);
        if (text == nullptr) return usage_error(("unknown command " + a.command).c_str());
        std::fputs(text, stdout);
        return 0;
    }
    // parse_args accepts the options for every command, so those that belong to one command are
    // checked here; otherwise they would be ignored silently. --root is valid for all and needs no
    // check.
    if (a.has_module && a.command != "serve") return usage_error("--module belongs to serve");
    if (!a.myname.empty() && a.command != "init") return usage_error("--myname belongs to init");
    if (a.create && a.command != "deliver") return usage_error("--create belongs to deliver");
    if (a.has_ui && a.command != "serve") return usage_error("--ui belongs to serve");
    if (a.command == "serve") return cmd_serve(a);
    if (a.command == "init") return cmd_init(a);
    if (a.command == "adduser") return cmd_user(a, true);
    if (a.command == "passwd") return cmd_user(a, false);
    if (a.command == "deliver") return cmd_deliver(a);
    if (a.command == "import") return cmd_import(a);
    if (a.command == "stats") return cmd_stats(a);
    if (a.command == "ui") return cmd_ui(a);
    return usage_error(("unknown command " + a.command).c_str());
}

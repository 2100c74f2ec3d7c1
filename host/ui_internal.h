// Between the user-interface thread (host/ui.cpp) and the control socket (host/ui_control.cpp).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct UiCommand;

// One control request, shared by the control thread (which waits for it) and the user-interface thread
// (which carries it out); held by shared_ptr, so either may let go first.
struct UiRequest {
    const UiCommand* command = nullptr;
    std::vector<std::string> args;    // the words after the verb; for `type` the one text
    int numbers[2] = {0, 0};          // click X Y, resize W H
    unsigned keys[4] = {0, 0, 0, 0};  // key: up to three modifiers, then the key (0: none)
    int key_count = 0;

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
    bool ok = true;     // guarded by mu once handed over
    std::string reply;  // guarded by mu once handed over: the text printed by `kestrox ui`
};

// Parses one request line (without its line end) into *req: the verb, its arguments and their values.
// Returns 1, or 0 with the error text (usage, bad number, unknown key) in *err.
int ui_request_parse(const std::string& line, UiRequest* req, std::string* err);

// Has the user-interface thread carry out a parsed request and waits up to `wait_ms` for it. Returns 1 with
// the reply in *reply, 0 with the error in *reply (no window, refused, not answered in time).
int ui_request_run(const std::shared_ptr<UiRequest>& req, long wait_ms, std::string* reply);

// The control socket: made in the root (mode 0600) and served by a thread of its own. ui_control_start
// returns 1, or 0 with the reason (a path owned by someone else, not a socket, bind failed) in *err.
int ui_control_start(std::string* err);
void ui_control_stop();

// How often the png keeper looked at the screen, and how often it wrote it, since the user interface started.
int ui_screen_looks();
int ui_screen_writes();

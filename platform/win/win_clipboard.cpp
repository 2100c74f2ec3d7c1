// The clipboard and its memory blocks. Guarded by a lock of its own: no window procedure is ever called
// from here.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/win/win_internal.h"

namespace {

// Keeps one piece of text on a clipboard inside the process, and hands out the memory blocks that
// carry it. A handle is a pointer to a block, checked against the set of live blocks before use. A
// writer allocates and fills a block, opens the clipboard, empties it, hands the block over and
// closes; from then on the clipboard owns the block. All shared state is behind one mutex, which
// each public call takes for itself.
struct Block {
    size_t size = 0;
    bool owned = false;  // by the clipboard: GlobalFree refuses it
    char* data = nullptr;
};

std::mutex g_clip_mu;
std::unordered_set<Block*> g_blocks;  // every live block
Block* g_data = nullptr;              // CF_TEXT on the clipboard
bool g_open = false;
std::thread::id g_open_thread;

// The caller must hold g_clip_mu. The handle is only looked up, not followed, so one that was
// already freed gives null.
Block* live(HGLOBAL mem) {
    Block* b = static_cast<Block*>(mem);
    return g_blocks.count(b) ? b : nullptr;
}

// The caller must hold g_clip_mu. Frees the block directly, since GlobalFree refuses owned blocks
// and would lock the mutex a second time.
void drop_data() {
    if (!g_data) return;
    g_blocks.erase(g_data);
    free(g_data->data);
    delete g_data;
    g_data = nullptr;
}

bool open_here() {
    return g_open && g_open_thread == std::this_thread::get_id();
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    if (bytes == 0 || bytes > WIN_GLOBAL_MAX) return nullptr;
    char* p = static_cast<char*>((flags & GMEM_ZEROINIT) ? calloc(1, bytes) : malloc(bytes));
    if (!p) return nullptr;
    Block* b = new Block;
    b->size = bytes;
    b->data = p;
    std::lock_guard<std::mutex> lk(g_clip_mu);
    g_blocks.insert(b);
    return b;
}

// Keeps no lock count: the pointer stays good until the block is freed, and GlobalUnlock only
// checks the handle.
void* GlobalLock(HGLOBAL mem) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    Block* b = live(mem);
    return b ? b->data : nullptr;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    return live(mem) ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL mem) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    Block* b = live(mem);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    Block* b = live(mem);
    if (!b || b->owned) return mem;
    g_blocks.erase(b);
    free(b->data);
    delete b;
    return nullptr;
}

BOOL OpenClipboard(HWND) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    // Refuses a second open even from the thread that holds it.
    if (g_open) return FALSE;
    g_open = true;
    g_open_thread = std::this_thread::get_id();
    return TRUE;
}

BOOL EmptyClipboard() {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    if (!open_here()) return FALSE;
    drop_data();
    return TRUE;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL mem) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    Block* b = live(mem);
    // All checks come before drop_data, so a refusal leaves the old text in place and the block
    // with its caller. Refusing an owned block also stops drop_data from freeing the very block
    // being set.
    if (!open_here() || format != CF_TEXT || !b || b->owned) return nullptr;
    drop_data();
    b->owned = true;
    g_data = b;
    return b;
}

HGLOBAL GetClipboardData(UINT format) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    if (!open_here() || format != CF_TEXT) return nullptr;
    // The clipboard still owns this block; it goes away with the next emptying or replacement.
    return g_data;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    return format == CF_TEXT && g_data ? TRUE : FALSE;
}

BOOL CloseClipboard() {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    if (!open_here()) return FALSE;
    g_open = false;
    return TRUE;
}

int win_clipboard_sink(void* window, const char* text, size_t length) {
    if (!text) return 0;
    // One byte is kept for the terminator, so the longest text is WIN_GLOBAL_MAX - 1.
    if (length >= WIN_GLOBAL_MAX) {
        win::log_line("window system: clipboard copy of %zu bytes refused (at most %zu)", length,
                      WIN_GLOBAL_MAX - 1);
        return 0;
    }
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, length + 1);
    if (!mem) return 0;
    char* p = static_cast<char*>(GlobalLock(mem));
    memcpy(p, text, length);
    p[length] = 0;
    GlobalUnlock(mem);
    if (!OpenClipboard(static_cast<HWND>(window))) {
        GlobalFree(mem);
        return 0;
    }
    EmptyClipboard();
    int ok = SetClipboardData(CF_TEXT, mem) ? 1 : 0;
    CloseClipboard();
    // After success the clipboard owns the block, so it is freed here only on failure.
    if (!ok) GlobalFree(mem);
    return ok;
}

namespace win {

void clipboard_reset() {
    std::lock_guard<std::mutex> lk(g_clip_mu);
    drop_data();
    // Closes the clipboard whichever thread opened it.
    g_open = false;
}

}  // namespace win

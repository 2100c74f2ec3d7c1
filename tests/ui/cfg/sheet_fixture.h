// The configuration sheet run for real under the modal watchdog: a script of steps (typed text, clicks,
// page changes, checks) that the sheet's modal loops take one at a time while their queues are empty, over
// a real host root with the module's string table and dialog templates. The host's help service is
// recorded, and the list rows get the host's list font. Skipped, saying so, while the window system lacks
// the standard controls the pages' templates name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/ama.h"
#include "core/dlcs.h"
#include "platform/win/win.h"
#include "resources/dialogs.h"
#include "resources/strings.h"
#include "server/host_api.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "server/proto/module_state.h"
#include "tests/platform/win/win_gallery.h"
#include "tests/server/config_root.h"
#include "tests/ui/controls_ready.h"
#include "ui/cfg_sheet.h"
#include "ui/kit/hdr.h"
#include "ui/kit/kit.h"
#include "ui/kit/lv.h"

namespace cfgtest {

using Step = std::function<void()>;
struct Script {
    std::vector<Step> steps;
    size_t next = 0;
};
inline void run_script(WIN_MODAL*, void* ctx) {
    Script* s = static_cast<Script*>(ctx);
    if (s->next < s->steps.size()) s->steps[s->next++]();
}

// The innermost modal window: the sheet, or an editor or box over it.
inline HWND active() {
    return GetActiveWindow();
}
inline HWND sheet() {
    return active();
}
inline HWND shown_page() {
    return reinterpret_cast<HWND>(SendMessage(sheet(), PSM_GETCURRENTPAGEHWND, 0, 0));
}
inline void click(HWND w) {
    RECT r{};
    if (!w || !GetWindowRect(w, &r)) {
        ADD_FAILURE() << "no such control to click";
        return;
    }
    win_inject_click((r.left + r.right) / 2, (r.top + r.bottom) / 2, 0);
}
// Replaces the text of edit `id` of window `of()` by typing.
inline Step type_in(HWND (*of)(), int id, std::string text) {
    return [of, id, text] {
        HWND edit = GetDlgItem(of(), id);
        SetFocus(edit);
        SendMessage(edit, EM_SETSEL, 0, -1);
        if (text.empty()) {
            win_inject_key(VK_DELETE, TRUE);
            win_inject_key(VK_DELETE, FALSE);
        }
        win_inject_text(text.c_str());
    };
}
// Typing into the shown page, into the active dialog (an editor).
inline Step type(int id, std::string text) {
    return type_in(shown_page, id, std::move(text));
}
inline Step type_editor(int id, std::string text) {
    return type_in(active, id, std::move(text));
}
// A click on button `id` of the active window (the sheet's OK, Cancel, Help; an editor's buttons).
inline Step press(int id) {
    return [id] { click(GetDlgItem(active(), id)); };
}
// A click on button `id` of the shown page.
inline Step on_page(int id) {
    return [id] { click(GetDlgItem(shown_page(), id)); };
}
inline Step page(int index) {
    return [index] { SendMessage(sheet(), PSM_SETCURSEL, static_cast<WPARAM>(index), 0); };
}

inline std::string setting(char* const* text) {
    std::string out;
    mod_config_text(text, &out);
    return out;
}

// Help topics the module asked the host for, in order.
inline std::vector<intptr_t>& help_topics() {
    static std::vector<intptr_t> topics;
    return topics;
}

class SheetTest : public ConfigRoot {
protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        win_test_reset();
        kit_reset();
        hdr_reset_for_tests();
        lv_gesture_reset();
        lv_unregister_class(nullptr);
        HINSTANCE inst = instance();
        kit_init(KIT_INIT_FONTS, inst, inst);
        win_add_dialog_templates(inst, res_dialogs, res_dialog_count);
        win_add_string_table(inst, res_load_string);
        ASSERT_EQ(lv_register_classes(inst), 1);
        ASSERT_EQ(hdr_register_class(inst), 1);
        write_file("KESTROX.INI", "[GENERAL]\nMYNAME: m\n[ZazivovU]\n");
        if (!controls_ready({WC_BUTTON, WC_STATIC, WC_EDIT, WC_COMBOBOX}))
            GTEST_SKIP() << "the window system has no BUTTON, STATIC, EDIT or COMBOBOX class yet";
        // The host's list font, as serve --ui makes it; help asked of the host is recorded.
        list_font() =
            CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "DejaVu Sans Condensed");
        host_setting_fn() = table_.host_get_setting;
        host_service_fn() = table_.host_service;
        g_host->host_get_setting = get_setting;
        g_host->host_service = service;
        help_topics().clear();
        win_set_modal_watchdog(20000);
    }
    void TearDown() override {
        win_set_modal_idle(nullptr, nullptr);
        win_msgbox_script(nullptr, 0);
        win_filedlg_script(nullptr, 0);
        win_add_dialog_templates(instance(), nullptr, 0);
        win_add_string_table(instance(), nullptr);
        win_test_reset();
        kit_reset();
        help_topics().clear();
        if (list_font()) DeleteObject(list_font());
        list_font() = nullptr;
        ConfigRoot::TearDown();
    }
    static HINSTANCE instance() { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5110)); }
    static HFONT& list_font() {
        static HFONT font = nullptr;
        return font;
    }
    static decltype(HostFunctionTable::host_get_setting)& host_setting_fn() {
        static decltype(HostFunctionTable::host_get_setting) fn = nullptr;
        return fn;
    }
    static decltype(HostFunctionTable::host_service)& host_service_fn() {
        static decltype(HostFunctionTable::host_service) fn = nullptr;
        return fn;
    }
    static intptr_t get_setting(int selector) {
        if (selector == HOST_SETTING_LIST_FONT) return reinterpret_cast<intptr_t>(list_font());
        return host_setting_fn() ? host_setting_fn()(selector) : 0;
    }
    static int service(int selector, intptr_t a, intptr_t b) {
        if (selector == HOST_SERVICE_HELP) help_topics().push_back(a);
        return host_service_fn() ? host_service_fn()(selector, a, b) : 0;
    }

    int run(Script& s) {
        win_set_modal_idle(run_script, &s);
        const int result = cfg_run_property_sheet();
        win_set_modal_idle(nullptr, nullptr);
        return result;
    }
    bool ini_has(const std::string& line) const {
        return read_file("KESTROX.INI").find(line + "\n") != std::string::npos;
    }
    // The entries of the live connection-control list as the page shows them.
    static std::vector<std::string> acl_rows() {
        std::vector<std::string> rows;
        DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_PAGE);
        for (ListNode* n = acl_list.head; n; n = n->next) {
            char text[48];
            acl_format_range(n, text, sizeof text);
            rows.push_back(std::string(text) +
                           ((acl_entry_flags(n) & ACL_FLAG_REFUSE) ? " refuse" : " allow"));
        }
        return rows;
    }
    static void add_entry(const char* first, const char* last, uint32_t flags) {
        DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_PAGE);
        ASSERT_EQ(acl_add_text(&acl_list, first, last, flags), 1) << first;
    }
};

// The window painted afresh, then written to the gallery in the dialogs' own face.
inline void snap(HWND window, const char* name) {
    win_set_builtin_font(0);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    win_gallery_save(window, name);
}

}  // namespace cfgtest

// The SSL page's certificate dialog (template CCERT): the certificate file and the server name, with a
// Browse button for the file. Nothing in the module opens it; its texts are kept for a caller that does.
#include <cstring>

#include "server/host_api.h"
#include "server/proto/module_state.h"
#include "ui/cfg_apply.h"
#include "ui/dlg.h"

char cfg_ccert_file[CFG_CCERT_TEXT_SIZE] = "";
char cfg_ccert_server[CFG_CCERT_TEXT_SIZE] = "";

namespace {

constexpr int CCERT_ID_FILE = 101;
constexpr int CCERT_ID_SERVER = 102;
constexpr int CCERT_ID_BROWSE = 110;
constexpr int CCERT_HELP_SERVICE = 512;
constexpr int CCERT_HELP_TOPIC = 29;
constexpr int CCERT_BROWSE_TITLE = 5000;
constexpr int CCERT_BROWSE_FILTER = 51;

}  // namespace

uint32_t cfg_ccert_callback(HWND dialog, int code, int control_id) {
    switch (code) {
        case UI_CB_INIT:
            SendDlgItemMessage(dialog, CCERT_ID_FILE, EM_LIMITTEXT, CFG_CCERT_TEXT_SIZE - 1, 0);
            SendDlgItemMessage(dialog, CCERT_ID_SERVER, EM_LIMITTEXT, CFG_CCERT_TEXT_SIZE - 1, 0);
            SetDlgItemText(dialog, CCERT_ID_FILE, cfg_ccert_file);
            SetDlgItemText(dialog, CCERT_ID_SERVER, cfg_ccert_server);
            return 0;
        case UI_CB_OK:
            GetDlgItemText(dialog, CCERT_ID_FILE, cfg_ccert_file, sizeof cfg_ccert_file);
            GetDlgItemText(dialog, CCERT_ID_SERVER, cfg_ccert_server, sizeof cfg_ccert_server);
            return 0;
        case UI_CB_HELP:
            if (g_host && g_host->host_service) g_host->host_service(CCERT_HELP_SERVICE, CCERT_HELP_TOPIC, 0);
            return 0;
        case UI_CB_BUTTON:
            if (control_id == CCERT_ID_BROWSE) {
                char path[CFG_CCERT_TEXT_SIZE] = "";
                GetDlgItemText(dialog, CCERT_ID_FILE, path, sizeof path);
                if (ui_browse_file(path, sizeof path, 1, CCERT_BROWSE_TITLE, CCERT_BROWSE_FILTER, dialog))
                    SetDlgItemText(dialog, CCERT_ID_FILE, path);
            }
            return 0;
        default:
            return 0;
    }
}

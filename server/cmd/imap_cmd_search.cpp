// SEARCH and UID SEARCH: parse, check the charset, run over the selected mailbox, answer.
#include <cstring>
#include <memory>

#include "core/list.h"
#include "server/mail/fcache.h"
#include "server/mail/search.h"
#include "server/proto/session.h"

// Runs one search in a fixed order: length check, parsing, charset check, the run itself, then the
// tagged reply. The parsed keys belong to this function and are freed on every path once parsing
// has begun. Refusals return 0, a failed run or write -1.
int imap_cmd_search(TcpConnection connection, ImapSession* session, int uid) {
    if (strlen(session->line) > static_cast<size_t>(SEARCH_LINE_MAX))
        return tcp_printf(connection, "%s NO This search command is too long.\r\n", session->tag) < 1 ? -1
                                                                                                      : 0;

    const size_t line_length = strlen(session->line);
    // A position that is unset or past the end becomes the line's length, so the parser gets an
    // empty text: with length 10 and position 12, the offset is 10.
    const size_t pos = session->pos > 0 ? static_cast<size_t>(session->pos) : line_length;
    const char* text = session->line + (pos < line_length ? pos : line_length);
    char charset[SEARCH_CHARSET_SIZE] = "";
    List keys{};
    if (search_parse(text, charset, sizeof(charset), &keys) != 1) {
        // A failed parse may leave keys already added to the list, so they are freed here too.
        search_free_keys(&keys);
        return tcp_printf(connection, "%s NO Syntax or keyword error in SEARCH command.\r\n", session->tag) <
                       1
                   ? -1
                   : 0;
    }
    char probe[1] = "";
    if (search_charset_ok(probe, charset) != 1) {
        search_free_keys(&keys);
        return tcp_printf(connection, "%s NO [BADCHARSET] Character set not supported.\r\n", session->tag) < 1
                   ? -1
                   : 0;
    }

    SearchContext context{};
    context.session = session;
    context.connection = connection;
    context.uid = uid != 0 ? 1 : 0;
    context.charset = charset;
    // Keys that look at the record and the kept header fields alone are decided from the folder's cache.
    std::shared_ptr<FcacheFolder> cache;
    if (session->folder != nullptr && search_keys_use_kept_fields(&keys))
        cache = fcache_open(session->folder, session->uidvalidity);
    context.cache = cache.get();
    FcacheCursor cursor;
    context.cache_cursor = &cursor;
    int r = -1;
    try {
        r = search_run(&context, &keys);
        if (cache != nullptr) fcache_save_due(cache.get(), session->folder);
    } catch (...) {
        search_free_keys(&keys);
        // The leading line break ends any result line the run had partly written, so the tagged NO
        // starts on its own line.
        tcp_printf(connection, "\r\n%s NO Internal processing error.\r\n", session->tag);
        return -1;
    }
    search_free_keys(&keys);
    // A result of 0 also returns -1, without a tagged reply.
    if (r < 1) return -1;
    return tcp_printf(connection, "%s OK SEARCH complete.\r\n", session->tag) < 1 ? -1 : 1;
}

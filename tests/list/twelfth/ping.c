/* The kind that the copy's list gained, through the C interface alone: its
 * constant, its row in the table of kinds, and a record built and read. */
#include <stdio.h>
#include <string.h>

#include "qarmsg61c.h"

/* Hands ok back unchanged, so that main can chain its checks with &&, and prints only on failure. */
static int check(int ok, const char* what) {
    if (!ok)
        fprintf(stderr, "the C interface does not know ping: %s\n", what);
    return ok;
}

int main(void) {
    static const char want[] = "<msg><ping><ndat>hi</ndat></ping></msg>";
    /* Set before any call because the frees at the end run on every path, even when a failed check
       skipped the calls that fill these. */
    qarmsg_record* rec = NULL;
    qarmsg_record* back = NULL;
    qarmsg_text text = {NULL, 0};
    const char* tag = NULL;
    const char* name = NULL;
    const char* data = NULL;
    size_t size = 0;
    size_t i;
    int code = 0;
    int ok = check(QARMSG_KIND_PING == 203, "QARMSG_KIND_PING");

    /* Stops at the matching row with tag and name still its own; without a match code differs, and
       the check below ends before strcmp reads them. */
    for (i = 0; i < qarmsg_kind_count() && code != QARMSG_KIND_PING; ++i)
        qarmsg_kind_at(i, &code, &tag, &name);
    ok = ok && check(code == QARMSG_KIND_PING && strcmp(tag, "ping") == 0 &&
                         strcmp(name, "Ping") == 0 && qarmsg_kind_field_count(code) == 1,
                     "qarmsg_kind_at");
    /* Once ok is 0 the && skips this and each later step, so only the first failure is printed. */
    ok = ok && check(qarmsg_record_new(QARMSG_KIND_PING, &rec) == QARMSG_OK &&
                         qarmsg_record_set(rec, QARMSG_FIELD_DATA, "hi", 2) == QARMSG_OK,
                     "qarmsg_record_new and _set");
    /* The sizes must agree, 39 bytes without the terminator, before memcmp may read that many from
       both. */
    ok = ok && check(qarmsg_build(rec, &text) == QARMSG_OK && text.size == strlen(want) &&
                         memcmp(text.data, want, text.size) == 0,
                     "qarmsg_build");
    ok = ok && check(qarmsg_read(want, strlen(want), &back) == QARMSG_OK &&
                         qarmsg_record_code(back) == QARMSG_KIND_PING &&
                         qarmsg_record_get(back, QARMSG_FIELD_DATA, 0, &data, &size) == QARMSG_OK &&
                         size == 2 && memcmp(data, "hi", 2) == 0,
                     "qarmsg_read");
    qarmsg_record_free(back);
    qarmsg_record_free(rec);
    qarmsg_text_free(&text);
    return ok ? 0 : 1;
}

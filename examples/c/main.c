/* Builds the broadcast "hello" through the C interface, prints its text and
 * the traces, reads the text back, and shows a refusal with its last trace. */
#include <stdio.h>

#include "qarmsg61c.h"

static void QARMSG_CALL printTrace(void* user, const char* text) {
    (void)user;
    printf("trace: %s", text);
}

int main(void) {
    qarmsg_record* msg = NULL;
    qarmsg_record* back = NULL;
    qarmsg_text text = {NULL, 0};
    const char* data = NULL;
    size_t size = 0;
    int rc;

    /* every trace to the sink; the last one of each call is kept as well */
    if (qarmsg_set_trace_sink(printTrace, NULL, NULL) != QARMSG_OK)
        return 1;

    rc = qarmsg_record_new(QARMSG_KIND_BROADCAST, &msg);
    if (rc == QARMSG_OK)
        rc = qarmsg_record_set(msg, QARMSG_FIELD_DATA, "hello", 5);
    if (rc == QARMSG_OK)
        rc = qarmsg_build(msg, &text);
    if (rc == QARMSG_OK) {
        printf("text:  %s\n", text.data);
        rc = qarmsg_read(text.data, text.size, &back);
    }
    if (rc == QARMSG_OK)
        rc = qarmsg_record_get(back, QARMSG_FIELD_DATA, 0, &data, &size);
    if (rc == QARMSG_OK)
        printf("data:  %.*s\n", (int)size, data);
    /* what the library made, the library frees */
    qarmsg_record_free(back);
    qarmsg_record_free(msg);
    qarmsg_text_free(&text);
    qarmsg_set_trace_sink(NULL, NULL, NULL);
    if (rc != QARMSG_OK)
        return 1;

    /* a refusal says why in the last trace */
    if (qarmsg_read("<msg>", 5, &back) == QARMSG_REFUSED &&
        qarmsg_last_trace(&data, &size) == QARMSG_OK)
        printf("refused: %.*s", (int)size, data);
    return back == NULL ? 0 : 1;
}

/* A host of qarmsg61c.dll that returns from main, and so calls ExitProcess,
 * while its threads are inside the library: the process must end, and end
 * with main's status. scripts/stress-windows runs it many times per mode with
 * a bound on each run and counts the runs that hang.
 *
 * Modes:
 *   none  keeping off and no sink: build, parse and read trace nothing
 *   sink  keeping off; a thread sets a trace sink and removes it, again and
 *         again, while the others build, parse and read
 *   keep  keeping on, as by default: reads, and parses refused with traces
 *         past the last trace's bound, each followed by its last trace
 *
 * main makes a round itself, as a host would, then returns once every thread
 * has made some rounds (a handshake, no timing), so that the threads are in
 * the middle of their calls. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarmsg61c.h"

enum { kMaxThreads = 64, kRoundsBeforeExit = 200 };

static const char kText[] = "<msg><bcst><ndat>hello</ndat></bcst></msg>";

static LONG volatile g_ready = 0; /* threads past their first rounds */
static LONG g_needed = 0;
static HANDLE g_allReady = NULL;
static LONG volatile g_sinkCalls = 0;
static int g_keeping = 0; /* the callers read and keep, or build, parse and read */

static void roundDone(long round) {
    if (round == kRoundsBeforeExit && InterlockedIncrement(&g_ready) == g_needed)
        SetEvent(g_allReady);
}

/* a failure is reported, never fatal: the run is about the exit */
static void check(int ok, const char* what) {
    if (!ok)
        fprintf(stderr, "exit-stress: %s failed\n", what);
}

static void buildParseRead(void) {
    qarmsg_record* parsed = NULL;
    qarmsg_record* read = NULL;
    qarmsg_text text = {NULL, 0};
    check(qarmsg_parse(kText, sizeof kText - 1, &parsed) == QARMSG_OK, "parse");
    if (parsed != NULL)
        check(qarmsg_build(parsed, &text) == QARMSG_OK, "build");
    if (text.data != NULL)
        check(qarmsg_read(text.data, text.size, &read) == QARMSG_OK, "read");
    qarmsg_record_free(read);
    qarmsg_text_free(&text);
    qarmsg_record_free(parsed);
}

/* a payload in place of a tag, longer than the last trace's bound: filled by
 * main */
static char g_untagged[sizeof "<msg><bcst>" - 1 + QARMSG_LAST_TRACE_MAX + sizeof "</bcst></msg>"];
static const char kFailed[] = "lpParseMsg - FAILED to parse Broadcast message\n";

static void fillUntagged(void) {
    memcpy(g_untagged, "<msg><bcst>", sizeof "<msg><bcst>" - 1);
    memset(g_untagged + sizeof "<msg><bcst>" - 1, 'x', QARMSG_LAST_TRACE_MAX);
    memcpy(g_untagged + sizeof "<msg><bcst>" - 1 + QARMSG_LAST_TRACE_MAX, "</bcst></msg>",
           sizeof "</bcst></msg>");
}

static void readKeeping(void) {
    qarmsg_record* read = NULL;
    const char* trace = NULL;
    size_t size = 0;
    check(qarmsg_read(kText, sizeof kText - 1, &read) == QARMSG_OK, "read");
    check(qarmsg_last_trace(&trace, &size) == QARMSG_OK && size != 0, "last trace");
    qarmsg_record_free(read);
    check(qarmsg_parse(g_untagged, sizeof g_untagged - 1, &read) == QARMSG_REFUSED, "long parse");
    check(qarmsg_last_trace(&trace, &size) == QARMSG_OK && size <= QARMSG_LAST_TRACE_MAX &&
              size >= sizeof kFailed - 1 &&
              strcmp(trace + size - (sizeof kFailed - 1), kFailed) == 0,
          "cut last trace");
}

static DWORD WINAPI caller(LPVOID arg) {
    long round;
    (void)arg;
    for (round = 1;; ++round) {
        if (g_keeping)
            readKeeping();
        else
            buildParseRead();
        roundDone(round);
    }
    return 0; /* not reached: the process ends around the loop */
}

static void QARMSG_CALL countTrace(void* user, const char* text) {
    (void)user;
    (void)text;
    InterlockedIncrement(&g_sinkCalls);
}

static void QARMSG_CALL released(void* user) {
    (void)user;
}

static DWORD WINAPI setter(LPVOID arg) {
    long round;
    (void)arg;
    for (round = 1;; ++round) {
        check(qarmsg_set_trace_sink(&countTrace, NULL, &released) == QARMSG_OK, "set sink");
        check(qarmsg_set_trace_sink(NULL, NULL, NULL) == QARMSG_OK, "remove sink");
        roundDone(round);
    }
    return 0; /* not reached: the process ends around the loop */
}

static int usage(const char* self) {
    fprintf(stderr, "usage: %s none|sink|keep [THREADS]\n", self);
    return 2;
}

int main(int argc, char** argv) {
    int withSetter = 0;
    long threads = 8;
    long i;
    if (argc < 2 || argc > 3)
        return usage(argv[0]);
    if (strcmp(argv[1], "keep") == 0)
        g_keeping = 1;
    else if (strcmp(argv[1], "sink") == 0)
        withSetter = 1;
    else if (strcmp(argv[1], "none") != 0)
        return usage(argv[0]);
    if (argc == 3)
        threads = strtol(argv[2], NULL, 10);
    if (threads < 1 || threads > kMaxThreads)
        return usage(argv[0]);

    qarmsg_keep_last_trace(g_keeping);
    fillUntagged();
    /* the main thread has its state too, as a host's would */
    if (g_keeping)
        readKeeping();
    else
        buildParseRead();
    g_needed = (LONG)threads + withSetter;
    g_allReady = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (g_allReady == NULL)
        return 1;
    for (i = 0; i < g_needed; ++i) {
        const int isSetter = withSetter && i == 0;
        HANDLE h = CreateThread(NULL, 0, isSetter ? &setter : &caller, NULL, 0, NULL);
        if (h == NULL)
            return 1;
        CloseHandle(h);
    }
    if (WaitForSingleObject(g_allReady, INFINITE) != WAIT_OBJECT_0)
        return 1;
    /* the threads are still calling: the CRT's exit ends them in ExitProcess */
    return 0;
}

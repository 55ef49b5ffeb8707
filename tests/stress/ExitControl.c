/* The control of qarmsg61_exit_stress, without the library: threads that
 * allocate and free in bursts, as build, parse and read do, while main
 * returns. Its runs that hang under wine are wine's alone;
 * scripts/stress-windows counts them beside the library's. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdlib.h>
#include <string.h>

enum { kThreads = 8, kRoundsBeforeExit = 200, kBurst = 12 };

static LONG volatile g_ready = 0;
static HANDLE g_allReady = NULL;

static void burst(void) {
    void* blocks[kBurst];
    int i;
    for (i = 0; i < kBurst; ++i) {
        blocks[i] = malloc((size_t)(16 + 24 * i));
        if (blocks[i] != NULL)
            memset(blocks[i], i, 16);
    }
    for (i = kBurst - 1; i >= 0; --i)
        free(blocks[i]);
}

static DWORD WINAPI churn(LPVOID arg) {
    long round;
    (void)arg;
    for (round = 1;; ++round) {
        burst();
        if (round == kRoundsBeforeExit && InterlockedIncrement(&g_ready) == kThreads)
            SetEvent(g_allReady);
    }
    return 0; /* not reached: the process ends around the loop */
}

int main(void) {
    int i;
    g_allReady = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (g_allReady == NULL)
        return 1;
    burst();
    for (i = 0; i < kThreads; ++i) {
        HANDLE h = CreateThread(NULL, 0, &churn, NULL, 0, NULL);
        if (h == NULL)
            return 1;
        CloseHandle(h);
    }
    if (WaitForSingleObject(g_allReady, INFINITE) != WAIT_OBJECT_0)
        return 1;
    return 0;
}

/* Scanner libraries that misbehave in the card read, one way each; the port
 * opens and the rest answers as a scanner without a card would:
 *   CRASH  Read_Content writes through a null pointer;
 *   SLEEP  Read_Content sleeps 10 s, then finds no card.
 */
#include <stddef.h>
#include <unistd.h>

#define TERMB_EXPORT __attribute__((visibility("default")))

TERMB_EXPORT int InitComm(int port) {
    (void)port;
    return 1;
}

TERMB_EXPORT int Authenticate(void) {
    return 1;
}

TERMB_EXPORT int Read_Content(int what) {
    (void)what;
#if defined(CRASH)
    *(volatile int*)NULL = 1;
#elif defined(SLEEP)
    sleep(10);
#endif
    return 0;
}

TERMB_EXPORT int CloseComm(void) {
    return 1;
}

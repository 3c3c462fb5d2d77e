/* Adapters that misbehave, one way each, for the loader's tests. One
 * source, built once per fault:
 *   WRONG_VERSION   speaks interface version 2;
 *   MISSING_SYMBOL  lacks ih_doorlock_erase_card and ih_member_beep;
 *   OVERLONG        fills every output buffer to its last byte, without a
 *                   NUL, and its last error too;
 *   FAILING         fails every call, with the reason "卡机无响应";
 *   BAD_SETTING_NAME declares a setting whose name is no Option.ini key;
 *   BAD_CHOICE_DEFAULT declares a choice whose default is none of its choices;
 *   BAD_INTEGER_DEFAULT declares an integer whose default is out of its range;
 *   PICKY           declares BaudRate (1200 to 115200, default 9600) and
 *                   refuses the value 1200, with the reason "不支持的波特率";
 *   SLOW            a door-lock read waits until the file named by
 *                   BROKEN_ADAPTER_GATE exists, and appends "enter" and
 *                   "leave" to the file named by BROKEN_ADAPTER_TRACE.
 * and, in a door-lock issue only (the other calls behave):
 *   ABORT           calls abort();
 *   SEGFAULT        writes through a null pointer;
 *   OVERLONG_ERROR  fails, and its last error fills 64 KiB whatever the
 *                   buffer's size;
 *   ENDLESS         never returns;
 *   SLEEPY          sleeps 10 s, then succeeds;
 *   CRASH_ON_ROOM   writes through a null pointer for room 666, else gives
 *                   the numbers 4200001, 4200002, ... one per issue.
 */
#include "interface-host/device-adapter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifdef FAILING
#define RESULT IH_ADAPTER_FAILED
#else
#define RESULT IH_ADAPTER_OK
#endif

static const char kFailure[] = "\xBF\xA8\xBB\xFA\xCE\xDE\xCF\xEC\xD3\xA6"; /* 卡机无响应 */
/* 不支持的波特率 */
static const char kRefusedBaudRate[] = "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xB2\xA8\xCC\xD8\xC2\xCA";
static int refusedSettings = 0;

static void Fill(char* buffer, uint32_t size, const char* pattern) {
    size_t length = strlen(pattern);
    for (uint32_t i = 0; i < size; ++i)
        buffer[i] = pattern[i % length];
}

static void LastError(char* buffer, uint32_t size) {
#if defined(OVERLONG_ERROR)
    (void)size;
    Fill(buffer, 65536, "E");
#elif defined(OVERLONG)
    Fill(buffer, size, "E");
#elif defined(FAILING)
    snprintf(buffer, size, "%s", kFailure);
#else
    snprintf(buffer, size, "%s", refusedSettings ? kRefusedBaudRate : "");
#endif
}

static void Append(const char* line) {
    const char* path = getenv("BROKEN_ADAPTER_TRACE");
    FILE* file = path ? fopen(path, "a") : NULL;
    if (file) {
        fprintf(file, "%s\n", line);
        fclose(file);
    }
}

static int32_t Version(void) {
#ifdef WRONG_VERSION
    return 2;
#else
    return IH_ADAPTER_INTERFACE_VERSION;
#endif
}

static const ih_setting* Settings(int32_t* count) {
#if defined(BAD_SETTING_NAME)
    static const ih_setting kDeclared[] = {
        {"Port]\r\nPassword", "Port", IH_SETTING_TEXT, "COM1", 0, 0, NULL}};
#elif defined(BAD_CHOICE_DEFAULT)
    static const char* const kPorts[] = {"COM1", "COM2", NULL};
    static const ih_setting kDeclared[] = {
        {"PortName", "Port", IH_SETTING_CHOICE, "COM9", 0, 0, kPorts}};
#elif defined(BAD_INTEGER_DEFAULT)
    static const ih_setting kDeclared[] = {
        {"BaudRate", "Baud", IH_SETTING_INTEGER, "0", 1200, 115200, NULL}};
#elif defined(PICKY)
    static const ih_setting kDeclared[] = {
        {"BaudRate", "Baud", IH_SETTING_INTEGER, "9600", 1200, 115200, NULL}};
#else
    static const ih_setting* const kDeclared = NULL;
#endif
#if defined(BAD_SETTING_NAME) || defined(BAD_CHOICE_DEFAULT) || defined(BAD_INTEGER_DEFAULT) ||    \
    defined(PICKY)
    *count = 1;
#else
    *count = 0;
#endif
    return kDeclared;
}

static int32_t ApplySettings(const char* const* names, const char* const* values, int32_t count) {
    (void)names;
    refusedSettings = 0;
#ifdef PICKY
    for (int32_t i = 0; i < count; ++i)
        if (strcmp(values[i], "1200") == 0)
            refusedSettings = 1;
#else
    (void)values;
    (void)count;
#endif
    return refusedSettings ? IH_ADAPTER_FAILED : IH_ADAPTER_OK;
}

int32_t ih_doorlock_interface_version(void) {
    return Version();
}
const ih_setting* ih_doorlock_settings(int32_t* count) {
    return Settings(count);
}
int32_t ih_doorlock_apply_settings(const char* const* names, const char* const* values,
                                   int32_t count) {
    return ApplySettings(names, values, count);
}
int32_t ih_doorlock_open_port(void) {
    return RESULT;
}
int32_t ih_doorlock_beep(void) {
    return RESULT;
}
int32_t ih_doorlock_close_port(void) {
    return RESULT;
}
int32_t ih_doorlock_issue_card(const char* register_id, const char* building, const char* floor,
                               const char* room, const char* guest_name, const char* check_in_date,
                               const char* check_in_time, const char* check_out_date,
                               const char* check_out_time, int32_t is_copy, int64_t* card_no) {
    (void)register_id, (void)building, (void)floor, (void)room, (void)guest_name;
    (void)check_in_date, (void)check_in_time, (void)check_out_date, (void)check_out_time;
    (void)is_copy;
#if defined(ABORT)
    abort();
#elif defined(SEGFAULT)
    *(volatile int*)NULL = 1;
#elif defined(OVERLONG_ERROR)
    return IH_ADAPTER_FAILED;
#elif defined(ENDLESS)
    for (volatile int forever = 1; forever;) {
    }
#elif defined(SLEEPY)
    sleep(10);
#elif defined(CRASH_ON_ROOM)
    static int64_t issued = 0;
    if (strcmp(room, "666") == 0)
        *(volatile int*)NULL = 1;
    *card_no = 4200001 + issued++;
    return RESULT;
#endif
#ifdef FAILING
    *card_no = 77; /* a number the host must not take from a failed call */
#else
    *card_no = 4200001;
#endif
    return RESULT;
}
int32_t ih_doorlock_read_card(int64_t* card_no) {
#ifdef SLOW
    Append("enter");
    const char* gate = getenv("BROKEN_ADAPTER_GATE");
    const struct timespec pause = {0, 1000000};
    while (gate && access(gate, F_OK) != 0)
        nanosleep(&pause, NULL);
    Append("leave");
#endif
    *card_no = 4200002;
    return RESULT;
}
#ifndef MISSING_SYMBOL
int32_t ih_doorlock_erase_card(void) {
    return RESULT;
}
#endif
void ih_doorlock_last_error(char* buffer, uint32_t size) {
    LastError(buffer, size);
}

int32_t ih_member_interface_version(void) {
    return Version();
}
const ih_setting* ih_member_settings(int32_t* count) {
    return Settings(count);
}
int32_t ih_member_apply_settings(const char* const* names, const char* const* values,
                                 int32_t count) {
    return ApplySettings(names, values, count);
}
int32_t ih_member_open_port(void) {
    return RESULT;
}
int32_t ih_member_close_port(void) {
    return RESULT;
}
#ifndef MISSING_SYMBOL
int32_t ih_member_beep(void) {
    return RESULT;
}
#endif
int32_t ih_member_write_card(const char* card_no, const char* extra1, const char* extra2,
                             const char* extra3, int32_t channel) {
    (void)card_no, (void)extra1, (void)extra2, (void)extra3, (void)channel;
    return RESULT;
}
int32_t ih_member_read_card(int32_t flag, char* card_no, uint32_t card_no_size, char* password,
                            uint32_t password_size, char* expire_date, uint32_t expire_date_size,
                            char* guest_name, uint32_t guest_name_size, char* score,
                            uint32_t score_size, int32_t channel) {
    (void)flag, (void)channel;
#ifdef OVERLONG
    Fill(card_no, card_no_size, "A");
    Fill(password, password_size, "P");
    Fill(expire_date, expire_date_size, "2030-01-01");
    /* "张" is two bytes: the buffer's last whole character is cut off. */
    Fill(guest_name, guest_name_size, "\xD5\xC5");
    Fill(score, score_size, "9");
#else
    snprintf(card_no, card_no_size, "%s", "B-1");
    (void)password, (void)password_size, (void)expire_date, (void)expire_date_size;
    (void)guest_name, (void)guest_name_size, (void)score, (void)score_size;
#endif
    return RESULT;
}
void ih_member_last_error(char* buffer, uint32_t size) {
    LastError(buffer, size);
}

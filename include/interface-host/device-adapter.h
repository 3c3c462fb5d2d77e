/*
 * Device adapters of the interface host.
 *
 * A door-lock card encoder or a member-card device reaches the interface
 * host through an adapter: a shared library with the C functions below,
 * installed beside the program as libdoorlock.so (door-lock encoder) or
 * libmembercard.so (member-card device). The host loads it by absolute path
 * when it starts in that mode, and again at the next use while it is
 * missing or refused, so an adapter installed later is picked up without a
 * restart.
 *
 * Rules for every function:
 *   - C linkage, plain types only. A result of type int32_t is
 *     IH_ADAPTER_OK (1) for success and IH_ADAPTER_FAILED (0) for failure.
 *   - Texts are NUL-ended byte strings in code page 936 (GBK; ASCII is a
 *     part of it), in both directions.
 *   - Date-times are texts "YYYY-MM-DD HH:MM:SS", 24-hour local time, e.g.
 *     "2008-06-01 14:30:00".
 *   - Output texts go into buffers of the host: `size` is the number of
 *     bytes of the buffer, NUL included. Write at most `size` bytes; the
 *     host reads a text up to its first NUL and cuts anything longer than
 *     size - 1 bytes.
 *   - The host loads the adapter in a device process of its own
 *     (interface-host-device), one per device, and makes every call there,
 *     one at a time, from one process. A crash or a hang fails that call
 *     only; the next call loads the adapter afresh in a new process.
 *   - open_port, close_port and beep come only from the test dialog: open
 *     the port yourself for issue, read, erase and write.
 *   - After a call that failed, the host may ask for the reason with
 *     *_last_error and writes it to its log. Leave it empty ("") when there
 *     is nothing to add.
 *
 * The host checks the adapter before use: every function of the device
 * must be exported, and *_interface_version must return
 * IH_ADAPTER_INTERFACE_VERSION of this header. Otherwise the device stays
 * absent and the host logs why.
 *
 * Settings: the adapter declares them (*_settings); the host shows them in
 * its options dialog, keeps their values in Option.ini (section
 * [DoorlockDevice] or [MemberCardDevice], one key per setting) and hands
 * all of them to *_apply_settings after loading the adapter and after each
 * change by the operator. A value is one line of text: the host stores and
 * hands over only values without line breaks, integers within their range
 * and choices among the declared ones. A declared default must be such a
 * value too; an adapter that declares another default is refused like one
 * that lacks a function. *_apply_settings returns IH_ADAPTER_FAILED to
 * refuse the values it is given (the reason through *_last_error): the host
 * stores an operator's change only once the adapter has accepted it.
 *
 * The simulated devices in sim/devices of the interface host's sources
 * implement this header; they are the reference adapters.
 */
#ifndef INTERFACE_HOST_DEVICE_ADAPTER_H
#define INTERFACE_HOST_DEVICE_ADAPTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface. */
#define IH_ADAPTER_INTERFACE_VERSION 1

#define IH_ADAPTER_OK 1
#define IH_ADAPTER_FAILED 0

/* Kinds of setting. */
#define IH_SETTING_TEXT 0    /* any text */
#define IH_SETTING_INTEGER 1 /* a decimal integer from minimum to maximum */
#define IH_SETTING_CHOICE 2  /* one of `choices` */

/* One setting an adapter declares. The adapter owns every text and keeps
 * it unchanged while it is loaded. */
typedef struct ih_setting {
    const char* name;           /* key in Option.ini: letters, digits and '_' only,
                                   else the host refuses the adapter */
    const char* label;          /* shown in front of the value */
    int32_t kind;               /* IH_SETTING_TEXT, _INTEGER or _CHOICE */
    const char* default_value;  /* as text; the value while none is stored */
    int32_t minimum;            /* IH_SETTING_INTEGER only */
    int32_t maximum;            /* IH_SETTING_INTEGER only */
    const char* const* choices; /* IH_SETTING_CHOICE only: NULL-ended list */
} ih_setting;

/* ---- Door-lock encoder: libdoorlock.so ---------------------------------- */

/* Returns IH_ADAPTER_INTERFACE_VERSION. */
int32_t ih_doorlock_interface_version(void);
/* The declared settings: *count of them (0 and NULL for none). */
const ih_setting* ih_doorlock_settings(int32_t* count);
/* Every declared setting's value, by name, in the declared order. */
int32_t ih_doorlock_apply_settings(const char* const* names, const char* const* values,
                                   int32_t count);
int32_t ih_doorlock_open_port(void);
int32_t ih_doorlock_beep(void);
int32_t ih_doorlock_close_port(void);
/* Writes a room key card. The host passes the whole check-in date-time as
 * check_in_date and again as check_in_time, and the same for check-out.
 * is_copy is 1 for a copy of the room's card, else 0. On success sets
 * *card_no to the card's number. */
int32_t ih_doorlock_issue_card(const char* register_id, const char* building, const char* floor,
                               const char* room, const char* guest_name, const char* check_in_date,
                               const char* check_in_time, const char* check_out_date,
                               const char* check_out_time, int32_t is_copy, int64_t* card_no);
/* Reads the number of the card on the encoder. */
int32_t ih_doorlock_read_card(int64_t* card_no);
/* Erases the card on the encoder. */
int32_t ih_doorlock_erase_card(void);
/* The reason of the last failure. */
void ih_doorlock_last_error(char* buffer, uint32_t size);

/* ---- Member-card device: libmembercard.so ------------------------------- */

int32_t ih_member_interface_version(void);
const ih_setting* ih_member_settings(int32_t* count);
int32_t ih_member_apply_settings(const char* const* names, const char* const* values,
                                 int32_t count);
int32_t ih_member_open_port(void);
int32_t ih_member_close_port(void);
int32_t ih_member_beep(void);
/* Writes a member card. channel names the card kind: -1 the hotel's member
 * card, other values as the PMS sends them. */
int32_t ih_member_write_card(const char* card_no, const char* extra1, const char* extra2,
                             const char* extra3, int32_t channel);
/* Reads a member card; flag is 1 or 0 as the PMS asks. Each output is a
 * buffer of its *_size bytes; an output left untouched reads as empty. */
int32_t ih_member_read_card(int32_t flag, char* card_no, uint32_t card_no_size, char* password,
                            uint32_t password_size, char* expire_date, uint32_t expire_date_size,
                            char* guest_name, uint32_t guest_name_size, char* score,
                            uint32_t score_size, int32_t channel);
void ih_member_last_error(char* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* INTERFACE_HOST_DEVICE_ADAPTER_H */

-- Schema of Client.db, the door-lock record store.
-- Date-times are text "yyyy-mm-dd hh:nn:ss.zzz" in local time; texts are
-- UTF-8; booleans are 0 or 1.

-- The card check-in time of each room's current card, so that a copy card
-- carries the same time. RoomNo is the room key: building code, floor code
-- and room number run together.
CREATE TABLE T_Room (
    RoomNo          TEXT NOT NULL PRIMARY KEY,
    LastCheckInTime TEXT
);

-- One row per card issue attempt, kept when SaveDoorlockRecord is on.
CREATE TABLE T_IssueCardRecord (
    RegisterId      TEXT,
    CardNo          TEXT,
    RoomNo          TEXT,
    CardType        INTEGER,
    LastCheckInTime TEXT,
    CheckInTime     TEXT,
    CheckOutTime    TEXT,
    IsCopy          INTEGER,
    GuestName       TEXT,
    OpratingTime    TEXT
);

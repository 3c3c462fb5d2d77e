-- Schema of the door-lock record store on a PostgreSQL server, shared by
-- the desks of one hotel. Safe to run again on a database that has it.
-- Date-times are local times to the millisecond; texts are UTF-8.

-- The card check-in time of each room's current card, so that a copy card
-- issued at any desk carries the same time. RoomNo is the room key:
-- building code, floor code and room number run together.
CREATE TABLE IF NOT EXISTS T_Room (
    RoomNo          TEXT NOT NULL PRIMARY KEY,
    LastCheckInTime TIMESTAMP(3)
);

-- One row per card issue attempt, kept when SaveDoorlockRecord is on.
CREATE TABLE IF NOT EXISTS T_IssueCardRecord (
    RegisterId      TEXT,
    CardNo          TEXT,
    RoomNo          TEXT,
    CardType        INTEGER,
    LastCheckInTime TIMESTAMP(3),
    CheckInTime     TIMESTAMP(3),
    CheckOutTime    TIMESTAMP(3),
    IsCopy          BOOLEAN,
    GuestName       TEXT,
    OpratingTime    TIMESTAMP(3)
);

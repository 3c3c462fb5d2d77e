// The door-lock and member-card test dialogs.
#include "FormsTestSupport.h"

#include "common/DateTime.h"
#include "doorlock/DoorlockTestForm.h"
#include "doorlock/store/DoorlockRecordManager.h"
#include "member/MemberTestForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

using formtest::TestHost;

// ------------------------------------------------------------ door lock

class DoorlockTestFormTest : public ::testing::Test {
protected:
    // The fixture's host runs in door-lock mode with the given Option.ini text, and the fake
    // encoder is put into the host's services. Every dialog built from
    // DoorlockTestContext(*host.services) therefore drives this fake, and the test reads the calls
    // back from it afterwards.
    explicit DoorlockTestFormTest(const std::string& ini = {}) : host(imDoorlock, ini) {
        host.services->Doorlock = encoder;
    }

    // Reads the issue-card records in insertion order. The columns come in a fixed order, and the
    // expected vectors in FollowsTheRequestRules match them field by field, so reordering this
    // select means reordering those vectors too.
    std::vector<std::vector<std::string>> Records() {
        return host.Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                         "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                         "from T_IssueCardRecord order by rowid");
    }
    // Ordered by room number. The tests here expect either no row or one row, for room 000101.
    std::vector<std::vector<std::string>> Rooms() {
        return host.Rows("select RoomNo, LastCheckInTime from T_Room order by RoomNo");
    }

    // Shared with host.services, so the fake stays reachable after the dialog has used it. Its
    // issued, calls, succeed, cardNo and during members are read or set by the tests below.
    std::shared_ptr<FakeDoorlock> encoder = std::make_shared<FakeDoorlock>();
    TestHost host;
    // Collects the message boxes the dialogs show. Tests check them through Boxes(), which returns
    // each box's Kind and Text, and can hook the moment of showing through OnShow.
    formtest::ScopedRecordedBoxes boxes;
};

// Expected times in these tests are written in the form this produces, with milliseconds, e.g.
// "2026-12-17 09:30:15.000".
std::string Stamp(TDateTime value) {
    return datetime::FormatWithMilliseconds(value);
}

// One row per named child of the door-lock dialog, checked for its text and its position.
struct ControlRow {
    const char* name;
    QString text;
    QRect geometry; // empty size: a label, placed by its left edge
};

// The dialog has a fixed size, because its minimum and maximum sizes are equal, and it has no
// parent widget.
TEST_F(DoorlockTestFormTest, Layout) {
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    EXPECT_EQ(dialog.windowTitle(), "测试");
    EXPECT_EQ(dialog.size(), QSize(599, 394));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    // The two date edits are filled from the host clock when the dialog opens. Check-in is set one
    // hour before that moment and check-out two days after it. So the expected 09:30:15 and
    // 2026-12-19 10:30:15 both follow from an opening time of 2026-12-17 10:30:15.
    const ControlRow rows[] = {
        {"OpenPortBtn", "打开串口", {144, 24, 75, 25}},
        {"beepBtn", "Beep", {280, 24, 75, 25}},
        {"ClosePortBtn", "关闭串口", {424, 24, 75, 25}},
        {"Label2", "楼号:", {104, 0, 0, 0}},
        {"RoomBuildingCodeTxt", "00", {160, 152, 71, 21}},
        {"Label3", "楼层:", {248, 0, 0, 0}},
        {"RoomFloorCodeTxt", "01", {280, 152, 71, 21}},
        {"Label4", "房号:", {392, 0, 0, 0}},
        {"RoomNoTxt", "01", {424, 152, 71, 21}},
        {"Label7", "起始时间：", {96, 0, 0, 0}},
        {"CheckInDateTimeTxt", "2026-12-17 09:30:15", {160, 200, 121, 21}},
        {"Label8", "到", {304, 0, 0, 0}},
        {"CheckOutDateTimeTxt", "2026-12-19 10:30:15", {336, 200, 121, 21}},
        {"WriteCardBtn", "写卡", {424, 248, 75, 25}},
        {"IsCopyCheckBox", "复制", {320, 256, 57, 17}},
        {"Label1", "卡号", {104, 0, 0, 0}},
        {"CardNoTxt", "", {160, 304, 121, 21}},
        {"ReadCardBtn", "读卡", {320, 304, 75, 25}},
        {"EraseCardBtn", "销卡", {424, 304, 75, 25}},
    };
    // SCOPED_TRACE tags each failure with the control's object name, which is also the name Child
    // uses to look the widget up.
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* control = formtest::Child<QWidget>(&dialog, row.name);
        QString text;
        // The casts are tried in order: line edit first, then QAbstractButton, which covers both
        // the push buttons and the copy check box, then label. A widget of any other type leaves
        // the text empty, so its row would fail unless its expected text is "".
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(control))
            text = label->text();
        EXPECT_EQ(text, row.text);
        // A zero width marks a row whose position is checked by its x coordinate only.
        if (row.geometry.width() == 0)
            EXPECT_EQ(control->x(), row.geometry.x());
        else
            EXPECT_EQ(control->geometry(), row.geometry);
    }
    // The copy box starts unchecked, so a plain press issues a new card rather than a copy.
    EXPECT_FALSE(dialog.IsCopyCheckBox->isChecked());
}

TEST_F(DoorlockTestFormTest, DefaultWriteWithoutRoomTable) {
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    // 11:00 differs from the opening time, so any date the card gets from the clock at the press
    // would fail the expectations below.
    host.clock->Set(At(2026, 12, 17, 11, 0, 0)); // later presses keep the dialog's texts
    dialog.WriteCardBtn->click();

    // The fake records one entry in issued for each issue-card call. Exactly one entry means one
    // press writes one card.
    ASSERT_EQ(encoder->issued.size(), 1u);
    const IssueCardCall& call = encoder->issued[0];
    // With no register loaded, the register id is empty and the guest name is the fixed "Test".
    EXPECT_EQ(call.RegisterId, "");
    EXPECT_EQ(call.RoomBuildingCode, "00");
    EXPECT_EQ(call.RoomFloorCode, "01");
    EXPECT_EQ(call.RoomNo, "01");
    EXPECT_EQ(call.GuestName, "Test");
    EXPECT_EQ(Stamp(call.CheckInDate), "2026-12-17 09:30:15.000") << "an hour before opening";
    // Each of the date and time fields carries the same full timestamp as its partner, not a date
    // with zero time or a time alone.
    EXPECT_EQ(call.CheckInTime, call.CheckInDate);
    EXPECT_EQ(Stamp(call.CheckOutDate), "2026-12-19 10:30:15.000") << "two days after";
    EXPECT_EQ(call.CheckOutTime, call.CheckOutDate);
    EXPECT_FALSE(call.IsCopy);
    // With an empty Option.ini, nothing is written to either table and no box appears. The encoder
    // is still called.
    EXPECT_TRUE(Rooms().empty()) << "the room table is not in use";
    EXPECT_TRUE(Records().empty()) << "SaveDoorlockRecord is off";
    EXPECT_TRUE(dialog.CardNoTxt->text().isEmpty()) << "the written number is not shown";
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Date parsing is lenient. Single-digit month and day, and missing seconds, are accepted:
// "2008-6-1 14:30" becomes 2008-06-01 14:30:00.000. Blanks around " 2008-06-03 12:00:00 " are
// ignored. The building code "A" reaches the encoder exactly as typed.
TEST_F(DoorlockTestFormTest, EditedTextsAndCopyReachTheEncoder) {
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    dialog.RoomBuildingCodeTxt->setText("A");
    dialog.RoomFloorCodeTxt->setText("12");
    dialog.RoomNoTxt->setText("07");
    dialog.CheckInDateTimeTxt->setText("2008-6-1 14:30");
    dialog.CheckOutDateTimeTxt->setText(" 2008-06-03 12:00:00 ");
    dialog.IsCopyCheckBox->setChecked(true);
    dialog.WriteCardBtn->click();
    ASSERT_EQ(encoder->issued.size(), 1u);
    EXPECT_EQ(encoder->issued[0].RoomBuildingCode, "A");
    EXPECT_EQ(encoder->issued[0].RoomNo, "07");
    EXPECT_EQ(Stamp(encoder->issued[0].CheckInDate), "2008-06-01 14:30:00.000");
    EXPECT_EQ(Stamp(encoder->issued[0].CheckOutDate), "2008-06-03 12:00:00.000");
    EXPECT_TRUE(encoder->issued[0].IsCopy);
}

// PrintTo gives gtest the row's name for failure output. The edit field names the line edit whose
// text is replaced.
struct BadTextRow {
    const char* name;
    friend void PrintTo(const BadTextRow& row, std::ostream* os) { *os << row.name; }
    const char* edit;
    QString text;
};

class DoorlockBadTextTest : public DoorlockTestFormTest,
                            public ::testing::WithParamInterface<BadTextRow> {
protected:
    // Both the room table and record saving are switched on. That way, the test shows that a
    // rejected date writes neither of them.
    DoorlockBadTextTest()
        : DoorlockTestFormTest("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                               "SaveDoorlockRecord=1\r\n") {}
};

// The copy box is checked because, for an unknown room, a copy writes T_Room even when the encoder
// fails (see FailedCopyOfUnknownRoomStillCreatesIt). This test shows that the bad text stops even
// that write.
TEST_P(DoorlockBadTextTest, ShowsTheErrorAndChangesNothing) {
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    formtest::Child<QLineEdit>(&dialog, GetParam().edit)->setText(GetParam().text);
    dialog.IsCopyCheckBox->setChecked(true);
    dialog.WriteCardBtn->click();
    // calls holds every encoder operation, not only issue-card calls. An empty list means the
    // press made no device call at all.
    EXPECT_TRUE(encoder->calls.empty());
    EXPECT_TRUE(Rooms().empty());
    EXPECT_TRUE(Records().empty());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The error text quotes the raw edit text, so the empty row expects "'' 不是有效的日期时间".
    EXPECT_EQ(boxes.Boxes()[0].Kind, EMessageBoxKind::ToolkitError);
    EXPECT_EQ(boxes.Boxes()[0].Text,
              QStringLiteral("'%1' 不是有效的日期时间").arg(GetParam().text));
}

// Rejected texts: an empty edit, a word, a date that does not exist (30 February), and slashes as
// separators.
INSTANTIATE_TEST_SUITE_P(
    Texts, DoorlockBadTextTest,
    ::testing::Values(BadTextRow{"EmptyCheckIn", "CheckInDateTimeTxt", ""},
                      BadTextRow{"WordCheckIn", "CheckInDateTimeTxt", "tomorrow"},
                      BadTextRow{"NoSuchDayCheckOut", "CheckOutDateTimeTxt", "2026-02-30 10:00:00"},
                      BadTextRow{"SlashesCheckOut", "CheckOutDateTimeTxt", "2026/12/19 10:00:00"}),
    RowName());

// native sets UseNativeDoorlockDb, copy sets the copy box, and encoderOk decides whether the
// fake's issue call succeeds.
struct CardCheckInRow {
    const char* name;
    friend void PrintTo(const CardCheckInRow& row, std::ostream* os) { *os << row.name; }
    bool native;
    bool copy;
    bool storedRoom; // T_Room holds 000101 at 2026-12-01 08:00 before the press
    bool encoderOk;
    const char* cardCheckIn; // what the encoder receives
    const char* storedAfter; // T_Room's time for 000101 afterwards ("" none)
};

class DoorlockCardCheckInTest : public DoorlockTestFormTest,
                                public ::testing::WithParamInterface<CardCheckInRow> {
protected:
    // GetParam() can be called in a parameterized fixture's constructor, so the ini text can
    // depend on the row. DelayMinutes=10 moves a new card's check-in to ten minutes before the
    // press.
    DoorlockCardCheckInTest()
        : DoorlockTestFormTest(std::string("[DoorlockOption]\r\nDelayMinutes=10\r\n"
                                           "DelayMinutes2=30\r\nSaveDoorlockRecord=1\r\n"
                                           "UseNativeDoorlockDb=") +
                               (GetParam().native ? "1" : "0") + "\r\n") {}
};

// Worked example: the press happens at 10:45:00. Subtracting DelayMinutes=10 gives 10:35:00, the
// check-in for every new card and for a copy of an unknown room in native mode.
TEST_P(DoorlockCardCheckInTest, FollowsTheRequestRules) {
    const CardCheckInRow& row = GetParam();
    // The stored room is inserted before the dialog opens, so the dialog sees it on the first
    // press.
    if (row.storedRoom)
        host.services->RecordStore->InsertRoom("000101", At(2026, 12, 1, 8, 0, 0));
    encoder->succeed = row.encoderOk;
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    dialog.IsCopyCheckBox->setChecked(row.copy);
    // The clock is moved after the dialog opens. The edits keep their usual defaults, while "now"
    // for the press is 10:45:00.
    host.clock->Set(At(2026, 12, 17, 10, 45, 0));
    dialog.WriteCardBtn->click();

    ASSERT_EQ(encoder->issued.size(), 1u);
    EXPECT_EQ(Stamp(encoder->issued[0].CheckInDate), row.cardCheckIn);
    EXPECT_EQ(Stamp(encoder->issued[0].CheckInTime), row.cardCheckIn);
    EXPECT_EQ(Stamp(encoder->issued[0].CheckOutDate), "2026-12-19 10:30:15.000")
        << "DelayMinutes2 does not apply";

    const auto rooms = Rooms();
    // An empty storedAfter means the row expects T_Room to have no row at all.
    if (*row.storedAfter == '\0') {
        EXPECT_TRUE(rooms.empty());
    } else {
        ASSERT_EQ(rooms.size(), 1u);
        EXPECT_EQ(rooms[0], (std::vector<std::string>{"000101", row.storedAfter}));
    }

    const auto records = Records();
    ASSERT_EQ(records.size(), 1u) << "one record per press, whatever the result";
    // Record columns: the register id is empty. The card number is the fake's number on success
    // and "0" on failure. The room number is building, floor and room joined, "00" + "01" + "01" =
    // "000101". The card type is 1. Then come the check-in the card received, the edit's own
    // times, the copy flag, the guest and the time of the press.
    const std::vector<std::string> expected = {"",
                                               row.encoderOk ? "4200001" : "0",
                                               "000101",
                                               "1",
                                               row.cardCheckIn,
                                               "2026-12-17 09:30:15.000", // unshifted check-in
                                               "2026-12-19 10:30:15.000", // unshifted check-out
                                               row.copy ? "1" : "0",
                                               "Test",
                                               "2026-12-17 10:45:00.000"};
    EXPECT_EQ(records[0], expected);
}

// TableOff shows that, with the room table off, a stored room is neither read nor changed.
INSTANTIATE_TEST_SUITE_P(
    Rules, DoorlockCardCheckInTest,
    ::testing::Values(
        // Without the room table the card carries the edit's check-in.
        CardCheckInRow{"TableOff", false, false, true, true, "2026-12-17 09:30:15.000",
                       "2026-12-01 08:00:00.000"},
        CardCheckInRow{"TableOffCopy", false, true, false, true, "2026-12-17 09:30:15.000", ""},
        // A new card: now less DelayMinutes, stored on success only.
        CardCheckInRow{"NewCardReplacesStoredTime", true, false, true, true,
                       "2026-12-17 10:35:00.000", "2026-12-17 10:35:00.000"},
        CardCheckInRow{"NewCardFailedKeepsStoredTime", true, false, true, false,
                       "2026-12-17 10:35:00.000", "2026-12-01 08:00:00.000"},
        CardCheckInRow{"NewCardCreatesRoom", true, false, false, true, "2026-12-17 10:35:00.000",
                       "2026-12-17 10:35:00.000"},
        // A copy: the stored time, or now less DelayMinutes stored for a new room.
        CardCheckInRow{"CopyUsesStoredTime", true, true, true, true, "2026-12-01 08:00:00.000",
                       "2026-12-01 08:00:00.000"},
        CardCheckInRow{"CopyOfUnknownRoomCreatesIt", true, true, false, true,
                       "2026-12-17 10:35:00.000", "2026-12-17 10:35:00.000"},
        CardCheckInRow{"FailedCopyOfUnknownRoomStillCreatesIt", true, true, false, false,
                       "2026-12-17 10:35:00.000", "2026-12-17 10:35:00.000"}),
    RowName());

// Each of these four buttons makes exactly one encoder call, in the order pressed. Erase reports
// nothing to the user.
TEST_F(DoorlockTestFormTest, ButtonsDriveTheEncoder) {
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    dialog.OpenPortBtn->click();
    dialog.beepBtn->click();
    dialog.ClosePortBtn->click();
    dialog.EraseCardBtn->click();
    EXPECT_EQ(encoder->calls,
              (std::vector<std::string>{"OpenPort", "Beep", "ClosePort", "EraseCard"}));
    EXPECT_TRUE(boxes.Boxes().empty()) << "no handler shows a result";
}

// cardNo is 64-bit, so the rows can cover numbers beyond 32 bits and negative numbers.
struct ReadRow {
    const char* name;
    friend void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }
    bool succeed;
    std::int64_t cardNo;
    QString shown;
};

class DoorlockReadTest : public DoorlockTestFormTest,
                         public ::testing::WithParamInterface<ReadRow> {};

// The field is pre-filled with "old" to show that a read replaces it. A failed read leaves it
// empty, not unchanged, and no row shows a box.
TEST_P(DoorlockReadTest, ShowsTheNumberInDecimal) {
    encoder->succeed = GetParam().succeed;
    encoder->cardNo = GetParam().cardNo;
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    dialog.CardNoTxt->setText("old");
    dialog.ReadCardBtn->click();
    EXPECT_EQ(dialog.CardNoTxt->text(), GetParam().shown);
    EXPECT_TRUE(boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Numbers, DoorlockReadTest,
                         ::testing::Values(ReadRow{"Small", true, 42, "42"},
                                           ReadRow{"Beyond32Bits", true, 12345678901234,
                                                   "12345678901234"},
                                           ReadRow{"Negative", true, -5, "-5"},
                                           ReadRow{"FailedReadLeavesTheFieldEmpty", false, 99, ""}),
                         RowName());

// ------------------------------------------------------------ member card

class MemberTestFormTest : public ::testing::Test {
protected:
    // The dialogs take this fake by reference. Because the fixture owns it, it outlives every
    // dialog built in a test body.
    FakeMember device;
    formtest::ScopedRecordedBoxes boxes;
};

// Only the relative order of the controls is fixed here, not exact rectangles, plus the check that
// every direct child lies inside the dialog.
TEST_F(MemberTestFormTest, Layout) {
    TMemberTestForm dialog(device);
    EXPECT_EQ(dialog.windowTitle(), "测试");
    EXPECT_EQ(dialog.size(), QSize(441, 311));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.OpenPortBtn->text(), "打开串口");
    EXPECT_EQ(dialog.beepBtn->text(), "Beep");
    EXPECT_EQ(dialog.ClosePortBtn->text(), "关闭串口");
    EXPECT_EQ(dialog.Label3->text(), "类型");
    EXPECT_EQ(dialog.Label1->text(), "卡号");
    EXPECT_EQ(dialog.Label2->text(), "密码:");
    EXPECT_EQ(dialog.ReadCardBtn->text(), "读卡");
    EXPECT_EQ(dialog.WriteCardBtn->text(), "写卡");
    EXPECT_TRUE(dialog.ChannelCmb->isEditable());
    ASSERT_EQ(dialog.ChannelCmb->count(), 2);
    EXPECT_EQ(dialog.ChannelCmb->itemText(0), "酒店会员卡");
    EXPECT_EQ(dialog.ChannelCmb->itemText(1), "Dravik联盟卡");
    EXPECT_EQ(dialog.ChannelCmb->currentIndex(), 0);
    EXPECT_TRUE(dialog.CardNoEdit->text().isEmpty());
    EXPECT_TRUE(dialog.PasswordEdit->text().isEmpty());
    // Top row left to right, then the fields, then the bottom row.
    EXPECT_EQ(dialog.OpenPortBtn->y(), dialog.ClosePortBtn->y());
    EXPECT_LT(dialog.OpenPortBtn->x(), dialog.beepBtn->x());
    EXPECT_LT(dialog.beepBtn->x(), dialog.ClosePortBtn->x());
    EXPECT_LT(dialog.OpenPortBtn->y(), dialog.ChannelCmb->y());
    EXPECT_LT(dialog.ChannelCmb->y(), dialog.CardNoEdit->y());
    EXPECT_LT(dialog.CardNoEdit->y(), dialog.PasswordEdit->y());
    EXPECT_LT(dialog.PasswordEdit->y(), dialog.ReadCardBtn->y());
    EXPECT_LT(dialog.ReadCardBtn->x(), dialog.WriteCardBtn->x());
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(dialog.rect().contains(w->geometry())) << w->objectName().toStdString();
}

// channel is the value expected from Channel() and passed to the device: -1 or 11 in these rows.
struct ChannelRow {
    const char* name;
    friend void PrintTo(const ChannelRow& row, std::ostream* os) { *os << row.name; }
    std::optional<int> index; // select an item
    QString typed;            // or type a text
    int channel;
};

class MemberChannelTest : public MemberTestFormTest,
                          public ::testing::WithParamInterface<ChannelRow> {};

// Only the exact text of the first item gives -1, whether it is chosen by index or typed. Any
// other text, including the same text with a trailing blank, an empty text or another card kind,
// gives 11.
TEST_P(MemberChannelTest, ReadAndWritePassTheChannel) {
    const ChannelRow& row = GetParam();
    TMemberTestForm dialog(device);
    if (row.index)
        dialog.ChannelCmb->setCurrentIndex(*row.index);
    else
        dialog.ChannelCmb->setEditText(row.typed);
    EXPECT_EQ(dialog.Channel(), row.channel);
    dialog.ReadCardBtn->click();
    dialog.WriteCardBtn->click();
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0].Operation, "ReadCard");
    EXPECT_EQ(device.calls[0].Channel, row.channel);
    // A read passes Flag as false.
    EXPECT_FALSE(device.calls[0].Flag);
    EXPECT_EQ(device.calls[1].Operation, "WriteCard");
    EXPECT_EQ(device.calls[1].Channel, row.channel);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MemberChannelTest,
    ::testing::Values(ChannelRow{"HotelMemberCard", 0, "", -1},
                      ChannelRow{"AllianceCard", 1, "", 11},
                      ChannelRow{"TypedHotelMemberCard", std::nullopt, "酒店会员卡", -1},
                      ChannelRow{"TypedWithTrailingBlank", std::nullopt, "酒店会员卡 ", 11},
                      ChannelRow{"TypedEmpty", std::nullopt, "", 11},
                      ChannelRow{"TypedOther", std::nullopt, "储值卡", 11}),
    RowName());

// Even when the device reports failure, a read fills both edits. The password comes back as GBK
// bytes and is shown decoded. The card number keeps its dash and space.
TEST_F(MemberTestFormTest, ReadShowsNumberAndPasswordUnfilteredWhateverTheResult) {
    device.cardNo = "12-34 AB";
    device.password = Gbk("密码9");
    device.succeed = false;
    TMemberTestForm dialog(device);
    dialog.ReadCardBtn->click();
    EXPECT_EQ(dialog.CardNoEdit->text(), "12-34 AB");
    EXPECT_EQ(dialog.PasswordEdit->text(), "密码9");
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A write sends the typed number as GBK bytes. The password edit is not passed on, and all three
// extras are empty.
TEST_F(MemberTestFormTest, WritePassesTheTypedNumberAndEmptyExtras) {
    TMemberTestForm dialog(device);
    dialog.CardNoEdit->setText("会员0001");
    dialog.PasswordEdit->setText("ignored");
    dialog.WriteCardBtn->click();
    dialog.CardNoEdit->clear();
    dialog.WriteCardBtn->click();
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0].CardNo, Gbk("会员0001"));
    EXPECT_EQ(device.calls[0].Extra1, "");
    EXPECT_EQ(device.calls[0].Extra2, "");
    EXPECT_EQ(device.calls[0].Extra3, "");
    EXPECT_EQ(device.calls[1].CardNo, "") << "an empty number is passed as it is";
    EXPECT_TRUE(boxes.Boxes().empty()) << "the result is not shown";
}

// The port buttons each make one device call, in the order pressed.
TEST_F(MemberTestFormTest, PortButtonsDriveTheDevice) {
    TMemberTestForm dialog(device);
    dialog.OpenPortBtn->click();
    dialog.beepBtn->click();
    dialog.ClosePortBtn->click();
    std::vector<std::string> operations;
    for (const auto& call : device.calls)
        operations.push_back(call.Operation);
    EXPECT_EQ(operations, (std::vector<std::string>{"OpenPort", "Beep", "ClosePort"}));
}

// ------------------------------------------------------------ wait cursor

// The cursor shape over the program, -1 for none set by the program.
int OverrideShape() {
    // overrideCursor() is null when no override cursor is set, which is what gives -1.
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? static_cast<int>(cursor->shape()) : -1;
}

struct ButtonRow {
    const char* name;
    friend void PrintTo(const ButtonRow& row, std::ostream* os) { *os << row.name; }
    const char* button;
};

class DoorlockWaitCursorTest : public DoorlockTestFormTest,
                               public ::testing::WithParamInterface<ButtonRow> {};

// during runs inside the fake's operation, so shapes holds the cursor as it was while the encoder
// worked. One WaitCursor entry means one call under the wait cursor. -1 afterwards means the
// override was removed.
TEST_P(DoorlockWaitCursorTest, ShowsWhileTheEncoderWorksAndNotAfter) {
    std::vector<int> shapes;
    encoder->during = [&] { shapes.push_back(OverrideShape()); };
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    formtest::Child<QPushButton>(&dialog, GetParam().button)->click();
    EXPECT_EQ(shapes, std::vector<int>{Qt::WaitCursor});
    EXPECT_EQ(OverrideShape(), -1);
}

// All six door-lock buttons are covered, including erase.
INSTANTIATE_TEST_SUITE_P(Buttons, DoorlockWaitCursorTest,
                         ::testing::Values(ButtonRow{"OpenPort", "OpenPortBtn"},
                                           ButtonRow{"Beep", "beepBtn"},
                                           ButtonRow{"ClosePort", "ClosePortBtn"},
                                           ButtonRow{"ReadCard", "ReadCardBtn"},
                                           ButtonRow{"EraseCard", "EraseCardBtn"},
                                           ButtonRow{"WriteCard", "WriteCardBtn"}),
                         RowName());

class MemberWaitCursorTest : public MemberTestFormTest,
                             public ::testing::WithParamInterface<ButtonRow> {};

TEST_P(MemberWaitCursorTest, ShowsWhileTheDeviceWorksAndNotAfter) {
    std::vector<int> shapes;
    device.during = [&] { shapes.push_back(OverrideShape()); };
    TMemberTestForm dialog(device);
    formtest::Child<QPushButton>(&dialog, GetParam().button)->click();
    EXPECT_EQ(shapes, std::vector<int>{Qt::WaitCursor});
    EXPECT_EQ(OverrideShape(), -1);
}

// The member dialog has no erase button, so five rows.
INSTANTIATE_TEST_SUITE_P(Buttons, MemberWaitCursorTest,
                         ::testing::Values(ButtonRow{"OpenPort", "OpenPortBtn"},
                                           ButtonRow{"Beep", "beepBtn"},
                                           ButtonRow{"ClosePort", "ClosePortBtn"},
                                           ButtonRow{"ReadCard", "ReadCardBtn"},
                                           ButtonRow{"WriteCard", "WriteCardBtn"}),
                         RowName());

// The date text is checked before the wait cursor is set. The box is therefore shown with no
// override cursor, and OnShow records the shape at that moment.
TEST_F(DoorlockTestFormTest, ABadDateTimeShowsItsBoxWithoutTheWaitCursor) {
    int shape = 0;
    boxes.OnShow([&] { shape = OverrideShape(); });
    TDoorlockTestForm dialog(formtest::DoorlockTestContext(*host.services));
    dialog.CheckInDateTimeTxt->setText("tomorrow");
    dialog.WriteCardBtn->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(shape, -1);
}

} // namespace

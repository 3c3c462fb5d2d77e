/*
 * A fixed-size test dialog for the door-lock encoder, built in code: the constructor places every
 * label, edit and button by absolute position, sets the tab order, connects each button to its
 * slot and fills the two date-time edits from the context's clock. Every click runs inside
 * forms::RunHandler, and each encoder call goes through forms::RunOffGuiThread. Port, beep, read
 * and erase call the encoder directly. Writing gathers the edits into a TRoomCardIssue and hands
 * it to IssueRoomCard with the context's settings, record store, encoder and clock.
 */
#include "doorlock/DoorlockTestForm.h"

#include "common/DateTime.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/RoomCardIssue.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

// The test dialog's buttons: 75 × 25, none takes Enter from the edits.
QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    return forms::NewButton(parent, name, caption, x, y, 75, 25, false);
}

// Every edit is 21 high; only the position and width vary from field to field.
QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& value, int x, int y,
                   int width) {
    return forms::NewEdit(parent, name, value, x, y, width, 21);
}

// Every card written from the dialog carries this guest name, as the dialog has no guest-name
// edit.
const std::string kTestGuestName = "Test";

} // namespace

// context_ is a copy of references, so the encoder, settings, record store and clock must outlive
// the dialog.
TDoorlockTestForm::TDoorlockTestForm(const TDoorlockTestContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setObjectName(QStringLiteral("DoorlockTestForm"));
    forms::SetUpFixedDialog(this, 599, 394);
    setWindowTitle(QStringLiteral("测试"));

    OpenPortBtn = NewButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24);
    beepBtn = NewButton(this, "beepBtn", QStringLiteral("Beep"), 280, 24);
    ClosePortBtn = NewButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24);
    Label2 = forms::NewLabel(this, "Label2", QStringLiteral("楼号:"), 104, 152);
    RoomBuildingCodeTxt = NewEdit(this, "RoomBuildingCodeTxt", QStringLiteral("00"), 160, 152, 71);
    Label3 = forms::NewLabel(this, "Label3", QStringLiteral("楼层:"), 248, 152);
    RoomFloorCodeTxt = NewEdit(this, "RoomFloorCodeTxt", QStringLiteral("01"), 280, 152, 71);
    Label4 = forms::NewLabel(this, "Label4", QStringLiteral("房号:"), 392, 152);
    RoomNoTxt = NewEdit(this, "RoomNoTxt", QStringLiteral("01"), 424, 152, 71);
    Label7 = forms::NewLabel(this, "Label7", QStringLiteral("起始时间："), 96, 200);
    CheckInDateTimeTxt = NewEdit(this, "CheckInDateTimeTxt", {}, 160, 200, 121);
    Label8 = forms::NewLabel(this, "Label8", QStringLiteral("到"), 304, 200);
    CheckOutDateTimeTxt = NewEdit(this, "CheckOutDateTimeTxt", {}, 336, 200, 121);
    WriteCardBtn = NewButton(this, "WriteCardBtn", QStringLiteral("写卡"), 424, 248);
    IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), this);
    IsCopyCheckBox->setObjectName(QStringLiteral("IsCopyCheckBox"));
    IsCopyCheckBox->setGeometry(320, 256, 57, 17);
    IsCopyCheckBox->setChecked(false);
    Label1 = forms::NewLabel(this, "Label1", QStringLiteral("卡号"), 104, 312);
    CardNoTxt = NewEdit(this, "CardNoTxt", {}, 160, 304, 121);
    ReadCardBtn = NewButton(this, "ReadCardBtn", QStringLiteral("读卡"), 320, 304);
    EraseCardBtn = NewButton(this, "EraseCardBtn", QStringLiteral("销卡"), 424, 304);

    // The tab order runs top to bottom and left to right, as the fields are laid out, ending on
    // the erase button.
    setTabOrder(OpenPortBtn, beepBtn);
    setTabOrder(beepBtn, ClosePortBtn);
    setTabOrder(ClosePortBtn, RoomBuildingCodeTxt);
    setTabOrder(RoomBuildingCodeTxt, RoomFloorCodeTxt);
    setTabOrder(RoomFloorCodeTxt, RoomNoTxt);
    setTabOrder(RoomNoTxt, CheckInDateTimeTxt);
    setTabOrder(CheckInDateTimeTxt, CheckOutDateTimeTxt);
    setTabOrder(CheckOutDateTimeTxt, IsCopyCheckBox);
    setTabOrder(IsCopyCheckBox, WriteCardBtn);
    setTabOrder(WriteCardBtn, CardNoTxt);
    setTabOrder(CardNoTxt, ReadCardBtn);
    setTabOrder(ReadCardBtn, EraseCardBtn);

    connect(OpenPortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::OpenPortBtnClick);
    connect(ClosePortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ClosePortBtnClick);
    connect(beepBtn, &QPushButton::clicked, this, &TDoorlockTestForm::beepBtnClick);
    connect(ReadCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ReadCardBtnClick);
    connect(EraseCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::EraseCardBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::WriteCardBtnClick);

    // Called last because it measures the date-time edits' widths, which exist only once their
    // geometry is set above.
    FormCreate();
}

void TDoorlockTestForm::FormCreate() {
    // TDateTime counts in days, so 1.0/24 is one hour: at now = 45000.5, check-in becomes about
    // 45000.4583 and check-out 45002.5.
    const TDateTime now = context_.Clock.Now();
    for (auto [edit, value] :
         {std::pair{CheckInDateTimeTxt, now - 1.0 / 24}, std::pair{CheckOutDateTimeTxt, now + 2}}) {
        const QString text = QString::fromStdString(datetime::Format(value));
        // The whole date-time fits the edit's fixed width: a smaller font
        // where the dialog font is too wide for it.
        QFont font = edit->font();
        // The 8 pixels are left for the edit's frame. A 121-wide edit gives room = 113, and the
        // font then shrinks one pixel at a time, stopping at 9 even if the text is still wider.
        const int room = edit->width() - 8;
        while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(text) > room)
            font.setPixelSize(font.pixelSize() - 1);
        edit->setFont(font);
        edit->setText(text);
        // With the cursor at 0, the date at the start stays visible when the text still overflows.
        edit->setCursorPosition(0);
    }
}

// The encoder work runs off the GUI thread, so the dialog's event loop is not held while it runs.
void TDoorlockTestForm::OpenPortBtnClick() {
    forms::RunHandler(
        this, [this] { forms::RunOffGuiThread(this, [this] { context_.Doorlock.OpenPort(); }); });
}

void TDoorlockTestForm::ClosePortBtnClick() {
    forms::RunHandler(
        this, [this] { forms::RunOffGuiThread(this, [this] { context_.Doorlock.ClosePort(); }); });
}

void TDoorlockTestForm::beepBtnClick() {
    forms::RunHandler(
        this, [this] { forms::RunOffGuiThread(this, [this] { context_.Doorlock.Beep(); }); });
}

void TDoorlockTestForm::ReadCardBtnClick() {
    forms::RunHandler(this, [this] {
        // The next lines read cardNo and read as soon as RunOffGuiThread returns, so they rely on
        // the lambda having finished by then.
        std::int64_t cardNo = 0;
        bool read = false;
        forms::RunOffGuiThread(this, [&] { read = context_.Doorlock.ReadCard(cardNo); });
        // Empty after a failed read: no number an operator could take for
        // the card's.
        CardNoTxt->setText(read ? QString::number(cardNo) : QString());
    });
}

void TDoorlockTestForm::EraseCardBtnClick() {
    forms::RunHandler(
        this, [this] { forms::RunOffGuiThread(this, [this] { context_.Doorlock.EraseCard(); }); });
}

void TDoorlockTestForm::WriteCardBtnClick() {
    forms::RunHandler(this, [this] {
        TRoomCardIssue card;
        // The room codes go to the card as typed: nothing here checks their length or digits.
        card.RoomBuildingCode = forms::ToGbk(RoomBuildingCodeTxt->text());
        card.RoomFloorCode = forms::ToGbk(RoomFloorCodeTxt->text());
        card.RoomNo = forms::ToGbk(RoomNoTxt->text());
        card.GuestName = kTestGuestName;
        card.IsCopy = IsCopyCheckBox->isChecked();

        // Both texts are read before anything is written, so a bad one
        // changes nothing.
        for (auto [edit, value] : {std::pair{CheckInDateTimeTxt, &card.CheckIn},
                                   std::pair{CheckOutDateTimeTxt, &card.CheckOut}}) {
            // The edits are parsed in the same text form that FormCreate writes with
            // datetime::Format.
            const std::optional<TDateTime> parsed = datetime::TryParse(forms::ToGbk(edit->text()));
            if (!parsed) {
                // The return leaves the handler before any encoder or record-store call.
                ShowToolkitError(this, QStringLiteral("'%1' 不是有效的日期时间").arg(edit->text()));
                return;
            }
            *value = *parsed;
        }

        // The number that IssueRoomCard sets is not shown: only ReadCardBtnClick fills CardNoTxt.
        std::int64_t cardNo = 0;
        forms::RunOffGuiThread(this, [&] {
            IssueRoomCard(card, context_.SysOption, context_.RecordStore, &context_.Doorlock,
                          context_.Clock, cardNo);
        });
    });
}

void ShowDoorlockTestDialog(const TDoorlockTestContext& context) {
    TDoorlockTestForm dialog(context);
    dialog.exec();
}

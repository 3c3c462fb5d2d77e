/*
 * Builds a fixed test dialog for a member-card device with buttons that open or close its port,
 * beep, read a card and write one. Each click runs inside forms::RunHandler, with the device call
 * itself inside forms::RunOffGuiThread. The channel comes from the combo's text: the hotel member
 * card gives -1, and anything else, a listed item or typed text, gives 11. Reading fills the
 * card-number and password edits; writing sends the card number with empty extras.
 */
#include "member/MemberTestForm.h"

#include "common/Trim.h"
#include "member/BaseMember.h"
#include "widgets/FormSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace {

// Channel compares the combo's text with this value rather than its index, since the combo is
// editable.
const QString kHotelMemberCard = QStringLiteral("酒店会员卡");
constexpr int kHotelMemberChannel = -1;
constexpr int kOtherCardChannel = 11;

// The test dialog's buttons: 75 × 25, none takes Enter from the edits.
QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    return forms::NewButton(parent, name, caption, x, y, 75, 25, false);
}

// A label that ends at x, centred on a 21-pixel field row at y.
QLabel* NewFieldLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    QLabel* label = forms::NewLabel(parent, name, caption, x, y);
    // The label is moved so its right edge meets x and it is centred vertically. For example, a
    // label 30 × 13 at (136, 96) moves to (106, 100), since (21 − 13) / 2 = 4.
    label->move(x - label->width(), y + (21 - label->height()) / 2);
    return label;
}

} // namespace

TMemberTestForm::TMemberTestForm(TBaseMember& device, QWidget* parent)
    : QDialog(parent), device_(device) {
    setObjectName(QStringLiteral("MemberTestForm"));
    forms::SetUpFixedDialog(this, 441, 311);
    setWindowTitle(QStringLiteral("测试"));

    OpenPortBtn = NewButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 48, 32);
    beepBtn = NewButton(this, "beepBtn", QStringLiteral("Beep"), 183, 32);
    ClosePortBtn = NewButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 318, 32);

    // Labels end at x = 136, in front of their fields.
    Label3 = NewFieldLabel(this, "Label3", QStringLiteral("类型"), 136, 96);
    ChannelCmb = new QComboBox(this);
    ChannelCmb->setObjectName(QStringLiteral("ChannelCmb"));
    ChannelCmb->setEditable(true);
    // Typed text is never added as an item but stays the current text, which Channel then maps to
    // 11 unless it equals the hotel card text.
    ChannelCmb->setInsertPolicy(QComboBox::NoInsert);
    ChannelCmb->addItem(kHotelMemberCard);
    ChannelCmb->addItem(QStringLiteral("Dravik联盟卡"));
    ChannelCmb->setCurrentIndex(0);
    ChannelCmb->setGeometry(144, 96, 177, 21);

    Label1 = NewFieldLabel(this, "Label1", QStringLiteral("卡号"), 136, 144);
    CardNoEdit = forms::NewEdit(this, "CardNoEdit", {}, 144, 144, 177, 21);

    Label2 = NewFieldLabel(this, "Label2", QStringLiteral("密码:"), 136, 192);
    PasswordEdit = forms::NewEdit(this, "PasswordEdit", {}, 144, 192, 177, 21);

    ReadCardBtn = NewButton(this, "ReadCardBtn", QStringLiteral("读卡"), 48, 248);
    WriteCardBtn = NewButton(this, "WriteCardBtn", QStringLiteral("写卡"), 318, 248);

    // The tab order follows the layout from top to bottom, left to right.
    setTabOrder(OpenPortBtn, beepBtn);
    setTabOrder(beepBtn, ClosePortBtn);
    setTabOrder(ClosePortBtn, ChannelCmb);
    setTabOrder(ChannelCmb, CardNoEdit);
    setTabOrder(CardNoEdit, PasswordEdit);
    setTabOrder(PasswordEdit, ReadCardBtn);
    setTabOrder(ReadCardBtn, WriteCardBtn);

    connect(OpenPortBtn, &QPushButton::clicked, this, &TMemberTestForm::OpenPortBtnClick);
    connect(ClosePortBtn, &QPushButton::clicked, this, &TMemberTestForm::ClosePortBtnClick);
    connect(beepBtn, &QPushButton::clicked, this, &TMemberTestForm::beepBtnClick);
    connect(ReadCardBtn, &QPushButton::clicked, this, &TMemberTestForm::ReadCardBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &TMemberTestForm::WriteCardBtnClick);
}

int TMemberTestForm::Channel() const {
    return ChannelCmb->currentText() == kHotelMemberCard ? kHotelMemberChannel : kOtherCardChannel;
}

void TMemberTestForm::OpenPortBtnClick() {
    forms::RunHandler(this,
                      [this] { forms::RunOffGuiThread(this, [this] { device_.OpenPort(); }); });
}

void TMemberTestForm::ClosePortBtnClick() {
    forms::RunHandler(this,
                      [this] { forms::RunOffGuiThread(this, [this] { device_.ClosePort(); }); });
}

void TMemberTestForm::beepBtnClick() {
    forms::RunHandler(this, [this] { forms::RunOffGuiThread(this, [this] { device_.Beep(); }); });
}

void TMemberTestForm::ReadCardBtnClick() {
    forms::RunHandler(this, [this] {
        // The channel is read before the device call is handed off, so the combo is read outside
        // that call.
        const int channel = Channel();
        std::string cardNo, password, expireDate, guestName, score;
        forms::RunOffGuiThread(this, [&] {
            device_.ReadCard(false, cardNo, password, expireDate, guestName, score, channel);
        });
        // Shown whatever the result, as the device returned them.
        CardNoEdit->setText(forms::FromGbk(text::UpToNul(cardNo)));
        PasswordEdit->setText(forms::FromGbk(text::UpToNul(password)));
    });
}

void TMemberTestForm::WriteCardBtnClick() {
    forms::RunHandler(this, [this] {
        const int channel = Channel();
        // The card number is taken from the edit and converted to GBK before the device call is
        // handed off. The device's result is not shown.
        const std::string cardNo = forms::ToGbk(CardNoEdit->text());
        forms::RunOffGuiThread(this, [&] {
            device_.WriteCard(cardNo, std::string(), std::string(), std::string(), channel);
        });
    });
}

// The dialog is modal and lives on the stack, so it is destroyed when exec returns.
void ShowMemberTestDialog(TBaseMember& device, QWidget* parent) {
    TMemberTestForm dialog(device, parent);
    dialog.exec();
}

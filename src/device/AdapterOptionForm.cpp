/*
 * Builds the settings dialog with one editor per declared setting; editors_ and settings_ are
 * parallel by index. ShowAdapterOptionDialog reads presence, settings and stored values off the
 * GUI thread, then opens the dialog modally. On OK, every entry is first checked for something
 * that would be stored differently from what is shown. The values are then collected in GBK and
 * handed to TAdapterDevice::ChangeSettings off the GUI thread. The dialog closes only when the
 * adapter accepted the values.
 */
#include "device/AdapterOptionForm.h"

#include "device/AdapterDevice.h"
#include "settings/IniFile.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A stored integer that does not parse falls back to Minimum. For example, with a range of 1 to
// 10, a stored "abc" shows 1.
QWidget* NewEditor(QWidget* parent, const TAdapterSetting& setting, const std::string& value) {
    QWidget* editor = nullptr;
    switch (setting.Kind) {
    case IH_SETTING_INTEGER: {
        auto* box = new QSpinBox(parent);
        box->setRange(setting.Minimum, setting.Maximum);
        box->setValue(TIniFile::ParseInteger(value).value_or(setting.Minimum));
        editor = box;
        break;
    }
    case IH_SETTING_CHOICE: {
        auto* list = new QComboBox(parent);
        for (const std::string& choice : setting.Choices)
            list->addItem(forms::FromGbk(choice));
        // The stored value is looked up among the choices by its displayed text.
        list->setCurrentText(forms::FromGbk(value));
        editor = list;
        break;
    }
    default:
        editor = new QLineEdit(forms::FromGbk(value), parent);
        break;
    }
    // Each editor widget is named after its setting.
    editor->setObjectName(QString::fromStdString(setting.Name));
    editor->setMinimumWidth(180);
    return editor;
}

// NewEditor makes only these three kinds of widget, so anything that is neither a number box nor a
// list is treated as a line edit.
QString ValueOf(const QWidget* editor) {
    if (const auto* box = qobject_cast<const QSpinBox*>(editor))
        return QString::number(box->value());
    if (const auto* list = qobject_cast<const QComboBox*>(editor))
        return list->currentText();
    return qobject_cast<const QLineEdit*>(editor)->text();
}

// Why the entry of `editor` cannot be stored, in the operator's words;
// empty when it can. A number box shows a number out of its range as typed
// while its value stays the last one in range, and GBK, the settings'
// encoding, lacks many characters that an edit takes: both would store
// something else than the operator sees.
QString EntryProblem(const QWidget* editor, const TAdapterSetting& setting) {
    // hasAcceptableInput is false when the typed text is not a number in the box's range, even
    // though value() still reports the last one that was.
    if (const auto* box = qobject_cast<const QSpinBox*>(editor))
        return box->hasAcceptableInput() ? QString()
                                         : QStringLiteral("请输入 %1 到 %2 之间的整数")
                                               .arg(setting.Minimum)
                                               .arg(setting.Maximum);
    // Only free text is checked for GBK. Choice texts come from the adapter already in GBK, so
    // they convert back unchanged.
    if (const auto* edit = qobject_cast<const QLineEdit*>(editor))
        if (const QString lacking = forms::FirstNotInGbk(edit->text()); !lacking.isEmpty())
            return QStringLiteral("含有无法保存的字符 \"%1\"").arg(lacking);
    return {};
}

} // namespace

TAdapterOptionForm::TAdapterOptionForm(TAdapterDevice& device,
                                       std::vector<TAdapterSetting> settings,
                                       const std::vector<std::string>& values, QWidget* owner)
    : QDialog(owner), device_(device), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("AdapterOptionForm"));
    setWindowTitle(forms::FromGbk(device.Kind().Name) + QStringLiteral("设置"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFont(forms::DialogFont());

    auto* layout = new QVBoxLayout(this);
    auto* rows = new QFormLayout;
    layout->addLayout(rows);
    for (size_t i = 0; i < settings_.size(); ++i) {
        // A values list shorter than the settings gives the remaining editors empty text, so every
        // setting still gets a row.
        QWidget* editor = NewEditor(this, settings_[i], i < values.size() ? values[i] : "");
        editors_.push_back(editor);
        rows->addRow(forms::FromGbk(settings_[i].Label) + QStringLiteral(":"), editor);
    }
    // With no settings, a label stands in for the rows. OK then hands an empty list to
    // ChangeSettings.
    if (settings_.empty())
        layout->addWidget(new QLabel(QStringLiteral("此设备没有可设置的参数。"), this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = forms::NewButton(this, "OKBtn", QStringLiteral("确定"), 0, 0, 73, 23);
    OKBtn->setDefault(true);
    CancelBtn = forms::NewButton(this, "CancelBtn", QStringLiteral("取消"), 0, 0, 73, 23);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    // SetFixedSize sizes the dialog to its rows and buttons and keeps the user from resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKBtn, &QPushButton::clicked, this, &TAdapterOptionForm::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// The order matches settings_ because editors_ was filled in the same loop as the rows.
std::vector<std::string> TAdapterOptionForm::Values() const {
    std::vector<std::string> values;
    for (const QWidget* editor : editors_)
        values.push_back(forms::ToGbk(ValueOf(editor)));
    return values;
}

// A linear search by setting name that returns nullptr when no setting has that name.
QWidget* TAdapterOptionForm::Editor(const std::string& name) const {
    for (size_t i = 0; i < settings_.size(); ++i)
        if (settings_[i].Name == name)
            return editors_[i];
    return nullptr;
}

void TAdapterOptionForm::OKBtnClick() {
    forms::RunHandler(this, [this] {
        // The first entry with a problem is reported and focused, and nothing is handed to the
        // adapter until every entry passes.
        for (size_t i = 0; i < settings_.size(); ++i)
            if (const QString problem = EntryProblem(editors_[i], settings_[i]);
                !problem.isEmpty()) {
                ShowError(this,
                          forms::FromGbk(settings_[i].Label) + QStringLiteral(": ") + problem);
                editors_[i]->setFocus();
                return;
            }
        const std::vector<std::string> values = Values();
        bool applied = false;
        std::string error;
        // ChangeSettings calls into the device process under the device's lock, so it runs off the
        // GUI thread. applied and error are read only after RunOffGuiThread returns.
        forms::RunOffGuiThread(this, [&] { applied = device_.ChangeSettings(values, error); });
        if (!applied) {
            ShowError(this, QStringLiteral("设备不接受设置: ") + forms::FromGbk(error));
            return;
        }
        // The dialog is accepted only after the adapter took the values and they were stored; a
        // refusal above keeps it open for correction.
        accept();
    });
}

void ShowAdapterOptionDialog(TAdapterDevice& device) {
    forms::RunHandler(nullptr, [&device] {
        std::vector<TAdapterSetting> settings;
        std::vector<std::string> values;
        bool present = false;
        // Present loads the adapter if needed before Settings and StoredValues are read, so all
        // three come from the same load.
        forms::RunOffGuiThread(nullptr, [&] {
            present = device.Present();
            settings = device.Settings();
            values = device.StoredValues();
        });
        // If the adapter is absent, the function returns without showing any dialog.
        if (!present)
            return;
        TAdapterOptionForm dialog(device, std::move(settings), values);
        dialog.exec();
    });
}

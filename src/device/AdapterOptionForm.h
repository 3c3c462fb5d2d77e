#pragma once

#include "device/AdapterLibrary.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class QWidget;
class TAdapterDevice;

// The settings dialog of a device adapter: one row per setting the adapter
// declares (an edit for a text, a number box for an integer, a drop-down
// list for a choice), showing the stored values. OK hands them to the
// adapter and stores them in Option.ini once it has accepted them.
class TAdapterOptionForm : public QDialog {
    Q_OBJECT
public:
    TAdapterOptionForm(TAdapterDevice& device, std::vector<TAdapterSetting> settings,
                       const std::vector<std::string>& values, QWidget* owner = nullptr);

    // The values shown, in GBK, in the declared order.
    std::vector<std::string> Values() const;
    // The editor of a setting (named after it).
    QWidget* Editor(const std::string& name) const;

    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private slots:
    // Hands the values to the adapter and stores what it accepted; an entry
    // that cannot be stored as shown (a number out of range, a character
    // that GBK lacks) or a refusal by the adapter is shown and the dialog
    // stays open.
    void OKBtnClick();

private:
    TAdapterDevice& device_;
    const std::vector<TAdapterSetting> settings_;
    std::vector<QWidget*> editors_;
};

// Reads the adapter's settings and shows the dialog modally, without an
// owner window. Nothing happens while the adapter is absent.
void ShowAdapterOptionDialog(TAdapterDevice& device);

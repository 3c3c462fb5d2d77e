// Renders the main window and every dialog to PNG files, each inside a
// simple drawn window frame with its caption, for the documentation.
//   screenshots <output folder>
// Runs on any Qt platform; scripts/screenshots.sh uses the offscreen one.
#include "common/DateTime.h"
#include "common/Paths.h"
#include "device/AdapterOptionForm.h"
#include "device/DoorlockAdapter.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockTestForm.h"
#include "host/AboutForm.h"
#include "host/MainForm.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "member/BaseMember.h"
#include "member/MemberTestForm.h"
#include "police/CorvanePolice.h"
#include "settings/ChangePasswordForm.h"
#include "settings/CheckPasswordForm.h"
#include "settings/Option.h"
#include "settings/OptionForm.h"
#include "settings/SysOption.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// NoMember is a member device whose actions do nothing and whose card reads and writes always
// fail. The member test form can therefore be rendered without hardware.
class NoMember final : public TBaseMember {
public:
    void ShowOptionDialog() override {}
    void OpenPort() override {}
    void ClosePort() override {}
    void Beep() override {}
    bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   int) override {
        return false;
    }
    bool ReadCard(bool, std::string&, std::string&, std::string&, std::string&, std::string&,
                  int) override {
        return false;
    }
};

// The client area under a plain title bar with the icon and the caption.
QImage Framed(QWidget& window) {
    window.show();
    QCoreApplication::processEvents();
    const QPixmap client = window.grab();
    const int bar = 30, border = 1;
    QImage image(client.width() + 2 * border, client.height() + bar + border,
                 QImage::Format_ARGB32);
    image.fill(QColor(0x7a, 0x86, 0x94));
    QPainter p(&image);
    p.fillRect(QRect(border, border, client.width(), bar - border), QColor(0xe9, 0xed, 0xf2));
    // Windows without their own icon get the application icon.
    const QIcon icon = window.windowIcon().isNull() ? forms::AppIcon() : window.windowIcon();
    p.drawPixmap(border + 8, (bar - 16) / 2, icon.pixmap(16));
    QFont font = forms::DialogFont();
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(0x20, 0x20, 0x20));
    // The caption starts 32 pixels in, to the right of the 16-pixel icon drawn at x = 9. It is
    // centred vertically in the bar.
    p.drawText(QRect(border + 32, border, client.width() - 40, bar - border),
               Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    p.drawPixmap(border, bar, client);
    p.end();
    window.hide();
    return image;
}

// Plays the PMS: sends the bytes to the window's listener and waits until it
// closes the connection. `whole` false closes before the request's NUL.
void Send(int port, const std::string& bytes, bool whole = true) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string sent = whole ? bytes + '\0' : bytes;
        // MSG_NOSIGNAL keeps a listener that has already closed from raising SIGPIPE in this
        // program.
        if (send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) >= 0 && !whole)
            shutdown(fd, SHUT_WR);
        char buffer[4096];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    close(fd);
}

// The main window after a few requests on the simulated scanner beside this
// program, with the sample card on it for some of them.
QImage MainWindowWithRequests(std::shared_ptr<THostServices> services) {
    // The sample card and the scanner library are both looked up next to this executable.
    const QString bin = QCoreApplication::applicationDirPath() + "/";
    const std::string card = (bin + "sample-card.wz").toStdString();
    services->Police = std::make_shared<TCorvanePolice>(services->Option, services->Log,
                                                        (bin + "libtermb.so").toStdString());
    QDir::setCurrent(QString::fromStdString(services->ExeDir)); // where wz.txt goes
    TMainForm main(services);
    const int port = main.Listener().BoundPort();
    // TERMB_SIM_CARD is set for the first two requests, unset for the third, and set again for the
    // last. The memo therefore shows requests both with and without the card, between the
    // oversized and the unfinished one.
    setenv("TERMB_SIM_CARD", card.c_str(), 1);
    Send(port, "<PoliceRequest/>");
    Send(port, "<PoliceRequest/>");
    unsetenv("TERMB_SIM_CARD");
    Send(port, "<PoliceRequest/>");
    // This request is one byte over kMaxRequestBytes.
    Send(port, std::string(TRequestListener::kMaxRequestBytes + 1, 'a'));
    Send(port, "<PoliceRequest", false);
    setenv("TERMB_SIM_CARD", card.c_str(), 1);
    Send(port, "<PoliceRequest/>");
    unsetenv("TERMB_SIM_CARD");
    // The request list is refreshed so the grab shows all six requests.
    main.RefreshRequests();
    return Framed(main);
}

// Prints the path and pixel size on success. On failure it prints the path to standard error and
// returns false.
bool Save(const QImage& image, const QString& folder, const char* name) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(name) + ".png");
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

} // namespace

// Exits with 2 on wrong usage. Otherwise it exits with 1 if any image could not be saved, and 0
// when all were.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    // The temporary folder holds Option.ini and the log and is removed at exit. The file is
    // written in its own scope, so it is closed before Load reads it.
    QTemporaryDir work;
    const std::string dir = QDir(work.path()).absolutePath().toStdString() + "/";
    {
        QFile ini(QString::fromStdString(dir + "Option.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[SysOption]\r\nPolicePortNo=0\r\n[DoorlockOption]\r\nPortName=COM1\r\n");
    }
    auto clock = std::make_shared<TSystemClock>();
    auto services = std::make_shared<THostServices>();
    services->ExeDir = dir;
    services->Clock = clock;
    services->Option = std::make_shared<TOption>(dir + "Option.ini");
    services->Option->Load();
    services->Log = std::make_shared<TLogFile>(dir + "screenshots.LOG", clock);
    services->SysOption = std::make_shared<TSysOption>(dir + "Option.ini");
    services->SysOption->Load();
    services->InterfaceMode = imPolice;

    // ok is combined with &=, so one failed image does not stop the rest from being rendered.
    bool ok = true;
    {
        TMainForm main(services);
        ok &= Save(Framed(main), folder, "main-window");
    }
    ok &= Save(MainWindowWithRequests(services), folder, "main-window-requests");
    // Releases the scanner device made for the request screenshot before the remaining dialogs are
    // drawn.
    services->Police.reset();
    {
        TAboutForm about(imPolice);
        ok &= Save(Framed(about), folder, "about");
    }
    {
        TCheckPasswordForm prompt(*services->SysOption);
        ok &= Save(Framed(prompt), folder, "check-password");
    }
    {
        TChangePasswordForm change(*services->SysOption);
        ok &= Save(Framed(change), folder, "change-password");
    }
    {
        TOptionForm option(*services->Option);
        ok &= Save(Framed(option), folder, "scanner-port");
    }
    {
        TDoorlockTestForm test(
            {*services->Doorlock, *services->SysOption, *services->RecordStore, *services->Clock});
        ok &= Save(Framed(test), folder, "doorlock-test");
    }
    {
        NoMember member;
        TMemberTestForm test(member);
        ok &= Save(Framed(test), folder, "member-test");
    }
    {
        // The simulated encoder beside this program declares the settings.
        TAdapterDevice encoder(TDoorlockAdapter::Kind(), paths::ExecutableDir() + "libdoorlock.so",
                               dir + "Option.ini", services->Log);
        TAdapterOptionForm settings(encoder, encoder.Settings(), encoder.StoredValues());
        ok &= Save(Framed(settings), folder, "doorlock-adapter-settings");
    }
    return ok ? 0 : 1;
}

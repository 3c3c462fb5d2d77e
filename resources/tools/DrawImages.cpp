// Draws the program's images (window icon, tool bar images, dialog pictures
// and the about-box picture) into PNG files. The PNGs are kept in
// resources/images; run this again after changing a drawing:
//   QT_QPA_PLATFORM=offscreen draw-images resources/images
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kNavy(0x1f, 0x3a, 0x68);
const QColor kTeal(0x1c, 0x8c, 0x8c);
const QColor kGold(0xe8, 0xb0, 0x3a);
const QColor kRed(0xc8, 0x3c, 0x32);

// Starts every image fully transparent and antialiased, then lets the callback paint it in pixel
// coordinates.
QImage Draw(int w, int h, const std::function<void(QPainter&)>& paint) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return image;
}

// A card with a key hole: the program's sign.
void PaintSign(QPainter& p, QRectF r) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, kTeal.lighter(130));
    g.setColorAt(1, kNavy);
    // The pen width scales with the rectangle at 1/24 of its width: about 0.67 px at 16 px and
    // about 10.7 px at 256 px.
    p.setPen(QPen(kNavy.darker(140), r.width() / 24.0));
    p.setBrush(g);
    // The card is inset 6% at the sides and 16% at the top and bottom. An 80×80 square thus gives
    // a 70.4×54.4 card with corner radius 8.
    p.drawRoundedRect(
        r.adjusted(r.width() * 0.06, r.height() * 0.16, -r.width() * 0.06, -r.height() * 0.16),
        r.width() * 0.1, r.width() * 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(kGold);
    const QPointF c = r.center() + QPointF(-r.width() * 0.18, 0);
    const double k = r.width() * 0.12;
    p.drawEllipse(c, k, k);
    QPainterPath stem;
    // The first rectangle is the bar, running right from the head's centre for 42% of the width.
    // The second hangs down from it 28% along.
    stem.addRect(QRectF(c.x(), c.y() - k * 0.35, r.width() * 0.42, k * 0.7));
    stem.addRect(QRectF(c.x() + r.width() * 0.28, c.y(), k * 0.5, k * 1.1));
    p.drawPath(stem);
    p.setBrush(kNavy);
    // A navy disc of 0.4k over the gold head makes the hole.
    p.drawEllipse(c, k * 0.4, k * 0.4);
}

void PaintGear(QPainter& p, QRectF r) {
    const QPointF c = r.center();
    const double outer = r.width() * 0.47, inner = r.width() * 0.34;
    QPainterPath path;
    const int teeth = 8;
    // Each of the 16 steps spans π/8 radians. Even steps lie on the outer radius (teeth) and odd
    // steps on the inner one (gaps); at 16 px these radii are 7.52 and 5.44.
    for (int i = 0; i < teeth * 2; ++i) {
        const double a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const double rad = (i % 2 == 0) ? outer : inner;
        QPointF p0 = c + QPointF(std::cos(a0) * rad, std::sin(a0) * rad);
        QPointF p1 = c + QPointF(std::cos(a1) * rad, std::sin(a1) * rad);
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    path.addEllipse(c, r.width() * 0.14, r.width() * 0.14);
    // With odd-even filling, the added circle of 14% of the width is cut out of the gear as its
    // hub hole.
    path.setFillRule(Qt::OddEvenFill);
    p.setPen(QPen(QColor(0x40, 0x40, 0x48), 1));
    p.setBrush(QColor(0x8a, 0x92, 0xa0));
    p.drawPath(path);
}

void PaintKey(QPainter& p, QRectF r, const QColor& color) {
    p.setPen(QPen(color.darker(160), r.width() / 16.0));
    p.setBrush(color);
    const QPointF c(r.left() + r.width() * 0.3, r.top() + r.height() * 0.3);
    const double k = r.width() * 0.22;
    QPainterPath path;
    path.addEllipse(c, k, k);
    QTransform t;
    // The shaft is built along +x and then turned 45° about the head's centre. It is united with
    // the head so the outline pen draws no seam between them.
    t.translate(c.x(), c.y());
    t.rotate(45);
    QPainterPath shaft;
    shaft.addRect(QRectF(k * 0.8, -k * 0.28, r.width() * 0.6, k * 0.56));
    shaft.addRect(QRectF(k * 0.8 + r.width() * 0.38, 0, k * 0.45, k * 0.75));
    shaft.addRect(QRectF(k * 0.8 + r.width() * 0.5, 0, k * 0.45, k * 0.95));
    path = path.united(t.map(shaft));
    p.drawPath(path);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, k * 0.35, k * 0.35);
}

void PaintInfo(QPainter& p, QRectF r) {
    // The focus sits up and left of the centre, which gives a highlight. The ellipse is inset by
    // half a pixel so the 1 px pen stays inside the image.
    QRadialGradient g(r.center() - QPointF(r.width() * 0.15, r.height() * 0.15), r.width() * 0.6);
    g.setColorAt(0, QColor(0x6a, 0xa8, 0xf0));
    g.setColorAt(1, QColor(0x1d, 0x5c, 0xb8));
    p.setPen(QPen(QColor(0x12, 0x3c, 0x80), 1));
    p.setBrush(g);
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Sizes are in a 16-unit grid, so u is 1 at 16 px and the shapes scale for larger rectangles.
    const double u = r.width() / 16.0;
    p.drawEllipse(QPointF(r.center().x(), r.top() + 4.2 * u), 1.3 * u, 1.3 * u);
    p.drawRect(QRectF(r.center().x() - 1.1 * u, r.top() + 6.5 * u, 2.2 * u, 6.5 * u));
}

void PaintExit(QPainter& p, QRectF r) {
    const double u = r.width() / 16.0;
    p.setPen(QPen(QColor(0x5a, 0x3a, 0x1a), 1));
    p.setBrush(QColor(0xb8, 0x7a, 0x3e));
    p.drawRect(QRectF(r.left() + 2 * u, r.top() + 1 * u, 7 * u, 14 * u));
    p.setBrush(QColor(0xf0, 0xd0, 0x40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(r.left() + 7.3 * u, r.top() + 8 * u), 0.9 * u, 0.9 * u);
    QPainterPath arrow;
    arrow.moveTo(r.left() + 9 * u, r.top() + 6.5 * u);
    arrow.lineTo(r.left() + 12 * u, r.top() + 6.5 * u);
    arrow.lineTo(r.left() + 12 * u, r.top() + 4 * u);
    arrow.lineTo(r.left() + 15.5 * u, r.top() + 8 * u);
    arrow.lineTo(r.left() + 12 * u, r.top() + 12 * u);
    arrow.lineTo(r.left() + 12 * u, r.top() + 9.5 * u);
    arrow.lineTo(r.left() + 9 * u, r.top() + 9.5 * u);
    arrow.closeSubpath();
    p.setBrush(kRed);
    p.drawPath(arrow);
}

void PaintPadlock(QPainter& p, QRectF r) {
    // This works on a 32-unit grid. drawArc takes 1/16 degrees, so 0 to 180*16 draws the shackle's
    // upper half.
    const double u = r.width() / 32.0;
    p.setPen(QPen(QColor(0x60, 0x60, 0x68), 3 * u));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(r.left() + 9 * u, r.top() + 3 * u, 14 * u, 16 * u), 0, 180 * 16);
    p.drawLine(QPointF(r.left() + 9 * u, r.top() + 11 * u),
               QPointF(r.left() + 9 * u, r.top() + 15 * u));
    p.drawLine(QPointF(r.left() + 23 * u, r.top() + 11 * u),
               QPointF(r.left() + 23 * u, r.top() + 15 * u));
    QLinearGradient g(r.left(), r.top() + 14 * u, r.left(), r.bottom());
    g.setColorAt(0, kGold.lighter(120));
    g.setColorAt(1, kGold.darker(130));
    p.setPen(QPen(kGold.darker(180), u));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(r.left() + 5 * u, r.top() + 14 * u, 22 * u, 16 * u), 2 * u, 2 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x40, 0x30, 0x10));
    // The circle and the slot below it form the keyhole on the lock's body.
    p.drawEllipse(QPointF(r.center().x(), r.top() + 20.5 * u), 2.2 * u, 2.2 * u);
    p.drawRect(QRectF(r.center().x() - 1 * u, r.top() + 21 * u, 2 * u, 5 * u));
}

QImage AboutPicture() {
    return Draw(132, 238, [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 238);
        g.setColorAt(0, kNavy.lighter(115));
        g.setColorAt(1, kTeal.darker(110));
        p.fillRect(QRect(0, 0, 132, 238), g);
        // A hotel front: a block of lit windows.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRect(QRectF(22, 96, 88, 120));
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 4; ++col) {
                // A window is unlit where (row*3 + col*5) is a multiple of 4. For example, row 0
                // col 0 gives 0 (unlit), row 0 col 1 gives 5 (lit) and row 1 col 1 gives 8
                // (unlit).
                const bool lit = (row * 3 + col * 5) % 4 != 0;
                p.setBrush(lit ? QColor(0xf6, 0xd8, 0x7a) : QColor(255, 255, 255, 70));
                // With a pitch of 20 by 22, the four columns span x 30 to 102 and the five rows
                // span y 104 to 206, inside the 22..110 × 96..216 block.
                p.drawRect(QRectF(30 + col * 20, 104 + row * 22, 12, 14));
            }
        p.setBrush(QColor(255, 255, 255, 60));
        p.drawRect(QRectF(0, 216, 132, 22));
        // 26 + 80 + 26 = 132, so the sign is centred across the picture.
        PaintSign(p, QRectF(26, 14, 80, 80));
        QFont font("WenQuanYi Zen Hei");
        font.setPixelSize(11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 218, 132, 18), Qt::AlignCenter, "RevireDaroda");
    });
}

bool Save(const QImage& image, const QString& dir, const QString& name) {
    const QString path = QDir(dir).filePath(name + ".png");
    // QImage::save picks the file format from the ".png" suffix and returns false if it cannot
    // write.
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // The output directory defaults to the current one. mkpath's result is not checked, so a
    // directory that cannot be made shows up as failed saves.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(dir);
    bool ok = true;
    // The &= keeps going after a failure, so every image is still attempted, and the exit code is
    // 1 if any of them failed.
    for (int size : {16, 32, 48, 256})
        ok &=
            Save(Draw(size, size, [size](QPainter& p) { PaintSign(p, QRectF(0, 0, size, size)); }),
                 dir, QStringLiteral("app-%1").arg(size));
    ok &= Save(Draw(16, 16, [](QPainter& p) { PaintGear(p, QRectF(0, 0, 16, 16)); }), dir,
               "tool-options");
    ok &= Save(Draw(16, 16, [](QPainter& p) { PaintKey(p, QRectF(0, 0, 16, 16), kGold); }), dir,
               "tool-password");
    ok &= Save(Draw(16, 16, [](QPainter& p) { PaintInfo(p, QRectF(0, 0, 16, 16)); }), dir,
               "tool-about");
    ok &= Save(Draw(16, 16, [](QPainter& p) { PaintExit(p, QRectF(0, 0, 16, 16)); }), dir,
               "tool-exit");
    ok &= Save(Draw(32, 32, [](QPainter& p) { PaintPadlock(p, QRectF(0, 0, 32, 32)); }), dir,
               "password-check");
    ok &= Save(Draw(48, 48,
                    [](QPainter& p) {
                        // The padlock fills the lower left 40×40, and the teal key overlaps it
                        // from the top right.
                        PaintPadlock(p, QRectF(0, 8, 40, 40));
                        PaintKey(p, QRectF(22, 2, 26, 26), kTeal.lighter(120));
                    }),
               dir, "password-change");
    ok &= Save(AboutPicture(), dir, "about");
    return ok ? 0 : 1;
}

// make-banner: draws the wizard's 640x75 banner (8-bit RGBA PNG) at build time.
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    // Exactly two arguments are required, the PNG path and then the generated C++ path; any other
    // count prints the usage and exits with 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-banner OUT.png OUT.cpp\n");
        return 2;
    }
    QImage image(640, 75, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Evening sky over a horizon.
    QLinearGradient sky(0, 0, 0, 75);
    // The stops run from dark blue at the top row to a lighter blue at 70% of the height (about
    // row 52), then to a warm tone at the bottom row 75.
    sky.setColorAt(0.0, QColor(18, 42, 96));
    sky.setColorAt(0.7, QColor(74, 122, 190));
    sky.setColorAt(1.0, QColor(236, 186, 120));
    p.fillRect(0, 0, 640, 75, sky);

    // Thin cloud bands.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        // Alpha rises 28, 36, 44, 52, 60 across the five bands, and x starts at 60, 170, …, 500;
        // each band is 150 wide, so neighbours overlap by 40 pixels, and i % 3 makes the top edge
        // cycle through 14, 21 and 28.
        QColor c(255, 255, 255, 28 + 8 * i);
        p.setBrush(c);
        p.drawEllipse(QRectF(60.0 + 110 * i, 14.0 + 7 * (i % 3), 150, 9));
    }

    // Hills at the horizon.
    QPainterPath hills;
    hills.moveTo(0, 75);
    for (int x = 0; x <= 640; x += 8)
        hills.lineTo(x, 64 - 5 * std::sin(x / 55.0) - 3 * std::sin(x / 17.0));
    hills.lineTo(640, 75);
    hills.closeSubpath();
    p.setBrush(QColor(34, 52, 40));
    p.drawPath(hills);

    // An aircraft in silhouette, climbing to the right.
    p.translate(520, 34);
    p.rotate(-12);
    p.setBrush(QColor(20, 24, 36));
    QPainterPath plane;
    // Three closed subpaths, the fuselage, the wings and the tail, are filled in one drawPath
    // call.
    plane.moveTo(-34, 0);
    plane.quadTo(-30, -3, 28, -2);
    plane.quadTo(36, 0, 28, 2);
    plane.lineTo(-30, 3);
    plane.closeSubpath();
    plane.moveTo(-4, 0);
    plane.lineTo(-16, 18);
    plane.lineTo(-10, 18);
    plane.lineTo(8, 0);
    plane.lineTo(-10, -18);
    plane.lineTo(-16, -18);
    plane.closeSubpath();
    plane.moveTo(-26, 0);
    plane.lineTo(-34, -10);
    plane.lineTo(-30, -10);
    plane.lineTo(-20, 0);
    plane.closeSubpath();
    p.drawPath(plane);
    // The painter is ended before the image is saved, so all drawing is finished in the image.
    p.end();

    if (!image.save(argv[1], "PNG"))
        return 1;

    // The same bytes as a C++ array, so the program carries the picture inside it.
    QFile png(argv[1]);
    if (!png.open(QIODevice::ReadOnly))
        return 1;
    QByteArray bytes = png.readAll();
    FILE* out = std::fopen(argv[2], "w");
    if (!out)
        return 1;
    std::fprintf(out, "// Drawn by make-banner at build time.\n#include <cstddef>\n");
    std::fprintf(out, "extern const unsigned char kBannerPng[] = {");
    for (int i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%s%u,", i % 20 == 0 ? "\n" : "", static_cast<unsigned char>(bytes[i]));
    std::fprintf(out, "\n};\nextern const std::size_t kBannerPngSize = %lld;\n", static_cast<long long>(bytes.size()));
    // The fclose result is checked so that a failed final flush still gives exit code 1.
    return std::fclose(out) == 0 ? 0 : 1;
}

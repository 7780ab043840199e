// vorlen-artwork: draws the editor's filmstrips, button and LED images and writes the two logos.
//
//     vorlen-artwork OUTPUT_DIRECTORY
//
// The build runs it and embeds what it writes. The drawing code of the editor relies on the frame counts, frame
// sizes, rows and slice widths used here; the artwork itself is free. Shapes are drawn as signed distances with a
// one-pixel coverage ramp, so every edge is antialiased without a rasteriser.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Colour
{
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0; // straight (not premultiplied), 0..1
};

constexpr Colour rgb(std::uint32_t hex, double alpha = 1.0)
{
    return { ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alpha };
}

Colour mix(const Colour& a, const Colour& b, double t)
{
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t };
}

const Colour accent = rgb(0xf8701c);
const Colour accentDeep = rgb(0xb84a0c);

// An RGBA image in straight alpha; painting is source-over.
class Canvas
{
public:
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}

    void blend(int x, int y, Colour c, double coverage)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        const double a = std::clamp(c.a * coverage, 0.0, 1.0);
        if (a <= 0.0)
            return;
        auto& d = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        const double outA = a + d.a * (1.0 - a);
        if (outA <= 0.0)
            return;
        d.r = (c.r * a + d.r * d.a * (1.0 - a)) / outA;
        d.g = (c.g * a + d.g * d.a * (1.0 - a)) / outA;
        d.b = (c.b * a + d.b * d.a * (1.0 - a)) / outA;
        d.a = outA;
    }

    // Paints a shape given by its signed distance in pixels (negative inside) over the rectangle x0..x1, y0..y1,
    // with a colour that may depend on the position. Pixel centres are at +0.5.
    template <typename Distance, typename Paint>
    void fill(int x0, int y0, int x1, int y1, Distance&& distance, Paint&& colour)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
            {
                const double px = x + 0.5, py = y + 0.5;
                const double coverage = std::clamp(0.5 - distance(px, py), 0.0, 1.0);
                if (coverage <= 0.0)
                    continue;
                if constexpr (std::is_invocable_v<Paint, double, double>)
                    blend(x, y, colour(px, py), coverage);
                else
                    blend(x, y, colour, coverage);
            }
    }

    bool writePng(const std::filesystem::path& path) const
    {
        std::FILE* file = std::fopen(path.string().c_str(), "wb");
        if (file == nullptr)
            return false;

        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)))
        {
            png_destroy_write_struct(&png, &info);
            std::fclose(file);
            return false;
        }

        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 6);
        png_write_info(png, info);

        std::vector<png_byte> row(static_cast<std::size_t>(width) * 4);
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                const auto& p =
                    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
                const auto byte = [](double v)
                { return static_cast<png_byte>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
                // Fully transparent pixels carry no colour, which keeps the files small.
                const bool clear = byte(p.a) == 0;
                row[static_cast<std::size_t>(x) * 4 + 0] = clear ? 0 : byte(p.r);
                row[static_cast<std::size_t>(x) * 4 + 1] = clear ? 0 : byte(p.g);
                row[static_cast<std::size_t>(x) * 4 + 2] = clear ? 0 : byte(p.b);
                row[static_cast<std::size_t>(x) * 4 + 3] = byte(p.a);
            }
            png_write_row(png, row.data());
        }

        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return std::fclose(file) == 0;
    }

    const int width;
    const int height;

private:
    std::vector<Colour> pixels;
};

// Signed distances, in pixels.
double circle(double x, double y, double cx, double cy, double radius)
{
    return std::hypot(x - cx, y - cy) - radius;
}

double roundedBox(double x, double y, double cx, double cy, double halfW, double halfH, double corner)
{
    const double qx = std::abs(x - cx) - halfW + corner;
    const double qy = std::abs(y - cy) - halfH + corner;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - corner;
}

double ring(double x, double y, double cx, double cy, double radius, double halfThickness)
{
    return std::abs(std::hypot(x - cx, y - cy) - radius) - halfThickness;
}

// Angle of a point measured clockwise from straight up, in -pi..pi.
double clockAngle(double x, double y, double cx, double cy)
{
    return std::atan2(x - cx, cy - y);
}

// A ring segment from angle `from` to `to` (clockwise from up) with round ends.
double arc(double x, double y, double cx, double cy, double radius, double halfThickness, double from, double to)
{
    const double angle = clockAngle(x, y, cx, cy);
    if (angle >= from && angle <= to)
        return ring(x, y, cx, cy, radius, halfThickness);

    const auto endDistance = [&](double a)
    { return std::hypot(x - (cx + radius * std::sin(a)), y - (cy - radius * std::cos(a))) - halfThickness; };
    return std::min(endDistance(from), endDistance(to));
}

// A line segment of the given half thickness with round ends.
double segment(double x, double y, double ax, double ay, double bx, double by, double halfThickness)
{
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) - halfThickness;
}

// Knob filmstrip: frames of size x size stacked vertically, the value arc and pointer turning through 270 degrees.
Canvas knobStrip(int size, int frames, double pointerLength, bool ringedBody)
{
    Canvas canvas(size, size * frames);
    const double c = size / 2.0;
    const double sweep = 0.75 * pi;

    for (int frame = 0; frame < frames; ++frame)
    {
        const int top = frame * size;
        const double cy = top + c;
        const double angle = -sweep + 2.0 * sweep * frame / (frames - 1);
        const auto box = [&](auto&& distance, auto&& colour)
        { canvas.fill(0, top, size, top + size, distance, colour); };

        // Shadow, track and value arc.
        box([&](double x, double y) { return circle(x, y, c, cy + 4.0, size * 0.36); }, rgb(0x000000, 0.55));
        box([&](double x, double y) { return arc(x, y, c, cy, size * 0.44, size * 0.022, -sweep, sweep); },
            rgb(0x25292a));
        if (frame > 0)
            box([&](double x, double y) { return arc(x, y, c, cy, size * 0.44, size * 0.022, -sweep, angle); },
                [&](double x, double y)
                {
                    const double t = (clockAngle(x, y, c, cy) + sweep) / (2.0 * sweep);
                    return mix(accentDeep, accent, std::clamp(t, 0.0, 1.0));
                });

        // Body: a dark bevel and a brushed top lit from above.
        box([&](double x, double y) { return circle(x, y, c, cy, size * 0.35); }, [&](double, double y)
            { return mix(rgb(0x3a3d41), rgb(0x0b0c0d), (y - (cy - size * 0.35)) / (size * 0.7)); });
        box([&](double x, double y) { return circle(x, y, c, cy, size * 0.30); },
            [&](double x, double y)
            {
                const double light = std::clamp(0.5 - (y - cy) / (size * 0.6), 0.0, 1.0);
                const double sheen = 0.04 * std::cos(6.0 * clockAngle(x, y, c, cy));
                return mix(rgb(0x16181a), rgb(0x34373b), std::clamp(light * 0.8 + sheen, 0.0, 1.0));
            });
        if (ringedBody)
            box([&](double x, double y) { return ring(x, y, c, cy, size * 0.30, 1.0); }, rgb(0x5b5f64, 0.8));

        // Pointer from near the centre to near the rim.
        const double sx = std::sin(angle), sy = -std::cos(angle);
        const double inner = size * (0.30 - pointerLength), outer = size * 0.27;
        box([&](double x, double y)
            { return segment(x, y, c + sx * inner, cy + sy * inner, c + sx * outer, cy + sy * outer, size * 0.018); },
            rgb(0xf4f5f6));
    }
    return canvas;
}

// Horizontal fader filmstrip: frames of 522 x 102; the track spans x 56 to 458 (402 pixels), which the editor
// stretches over the slider's width, and the thumb centre of frame f sits at 56 + 402 f / (frames - 1).
Canvas faderStrip()
{
    constexpr int width = 522, height = 102, frames = 150;
    constexpr double trackLeft = 56.0, trackSpan = 402.0;
    Canvas canvas(width, height * frames);

    for (int frame = 0; frame < frames; ++frame)
    {
        const int top = frame * height;
        const double cy = top + height / 2.0;
        const double thumb = trackLeft + trackSpan * frame / (frames - 1);
        const auto box = [&](auto&& distance, auto&& colour)
        { canvas.fill(0, top, width, top + height, distance, colour); };

        box([&](double x, double y)
            { return roundedBox(x, y, trackLeft + trackSpan / 2, cy, trackSpan / 2 + 4, 5, 5); },
            rgb(0x0a0b0c));
        box([&](double x, double y)
            { return roundedBox(x, y, trackLeft + trackSpan / 2, cy, trackSpan / 2 + 3, 3, 3); },
            rgb(0x25292a));
        if (thumb > trackLeft)
            box([&](double x, double y)
                { return roundedBox(x, y, (trackLeft + thumb) / 2, cy, (thumb - trackLeft) / 2 + 3, 3, 3); },
                [&](double x, double) { return mix(accentDeep, accent, (x - trackLeft) / trackSpan); });

        // Thumb: 40 x 90 cap with a shadow, a vertical gradient and a centre line.
        box([&](double x, double y) { return roundedBox(x, y, thumb, cy + 3, 20, 44, 7); }, rgb(0x000000, 0.6));
        box([&](double x, double y) { return roundedBox(x, y, thumb, cy, 19, 43, 7); },
            [&](double, double y) { return mix(rgb(0x44474c), rgb(0x131416), (y - cy + 43) / 86.0); });
        box([&](double x, double y) { return roundedBox(x, y, thumb, cy, 17, 41, 6); },
            [&](double, double y) { return mix(rgb(0x2e3135), rgb(0x1a1b1e), (y - cy + 41) / 82.0); });
        box([&](double x, double y) { return roundedBox(x, y, thumb, cy, 2, 30, 2); }, rgb(0xf4f5f6));
    }
    return canvas;
}

// Big button: two rows of 96 x 38 (idle, recording). The editor stretches x 8 to 68, so that part is the same in
// every column; the record lamp sits in the right cap (x 68 to 96).
Canvas bigButton()
{
    Canvas canvas(96, 76);
    for (int row = 0; row < 2; ++row)
    {
        const int top = row * 38;
        const double cy = top + 19.0;
        const auto box = [&](auto&& distance, auto&& colour) { canvas.fill(0, top, 96, top + 38, distance, colour); };

        box([&](double x, double y) { return roundedBox(x, y, 48, cy, 47, 18, 8); },
            [&](double, double y) { return mix(rgb(0x2c2e31), rgb(0x090a0b), (y - top) / 38.0); });
        box([&](double x, double y) { return std::abs(roundedBox(x, y, 48, cy, 46.5, 17.5, 8)) - 0.5; },
            row == 1 ? rgb(0xff4949, 0.9) : rgb(0x66696c));
        if (row == 1)
            box([&](double x, double y) { return circle(x, y, 81, cy, 10); }, rgb(0xff4949, 0.25));
        box([&](double x, double y) { return circle(x, y, 81, cy, 6); }, row == 1 ? rgb(0xff4949) : rgb(0x653030));
    }
    return canvas;
}

// Small switch: two frames of 35 x 29 (off, on).
Canvas smallSwitch()
{
    Canvas canvas(35, 58);
    for (int frame = 0; frame < 2; ++frame)
    {
        const int top = frame * 29;
        const double cy = top + 14.5;
        const bool on = frame == 1;
        const auto box = [&](auto&& distance, auto&& colour) { canvas.fill(0, top, 35, top + 29, distance, colour); };

        box([&](double x, double y) { return roundedBox(x, y, 17.5, cy, 15, 8, 8); }, on ? accent : rgb(0x25292a));
        box([&](double x, double y) { return std::abs(roundedBox(x, y, 17.5, cy, 15, 8, 8)) - 0.6; },
            rgb(0x000000, 0.6));
        box([&](double x, double y) { return circle(x, y, on ? 25.0 : 10.0, cy, 6.5); }, rgb(0xf4f5f6));
    }
    return canvas;
}

// Tick scale drawn under tall faders: five major ticks at the quarters and three minor ticks between each.
Canvas faderScale()
{
    Canvas canvas(444, 34);
    for (int tick = 0; tick <= 16; ++tick)
    {
        const double x = 1.5 + 441.0 * tick / 16.0;
        const double length = tick % 4 == 0 ? 30.0 : 14.0;
        canvas.fill(
            0, 0, 444, 34, [&](double px, double py) { return segment(px, py, x, 2.0, x, 2.0 + length, 1.0); },
            rgb(0xffffff));
    }
    return canvas;
}

// LED: the lamp fills the top-left 52 x 52 square of a 155 x 52 image.
Canvas led(bool lit)
{
    Canvas canvas(155, 52);
    const auto box = [&](auto&& distance, auto&& colour) { canvas.fill(0, 0, 52, 52, distance, colour); };
    box([](double x, double y) { return circle(x, y, 26, 26, 22); }, rgb(0x08090a));
    if (lit)
    {
        box([](double x, double y) { return circle(x, y, 26, 26, 25); }, rgb(0xf8701c, 0.18));
        box([](double x, double y) { return circle(x, y, 26, 26, 18); }, [](double x, double y)
            { return mix(rgb(0xffc48a), accent, std::clamp(std::hypot(x - 22, y - 20) / 20.0, 0.0, 1.0)); });
    }
    else
    {
        box([](double x, double y) { return circle(x, y, 26, 26, 18); }, [](double x, double y)
            { return mix(rgb(0x4a3428), rgb(0x1c1410), std::clamp(std::hypot(x - 22, y - 20) / 20.0, 0.0, 1.0)); });
    }
    box([](double x, double y) { return circle(x, y, 21, 19, 5); }, rgb(0xffffff, lit ? 0.55 : 0.12));
    return canvas;
}

// Logos: plain filled paths (move, line, cubic, close) that any SVG reader draws.
std::string number(double v)
{
    std::ostringstream out;
    out.precision(6);
    out << std::round(v * 100.0) / 100.0;
    return out.str();
}

struct PathBuilder
{
    std::string data;

    void rect(double x, double y, double w, double h)
    {
        for (const auto& piece :
             { std::string("M"), number(x), std::string(" "), number(y), std::string("H"), number(x + w),
               std::string("V"), number(y + h), std::string("H"), number(x), std::string("Z") })
            data += piece;
    }

    void polygon(std::initializer_list<std::array<double, 2>> points)
    {
        char command = 'M';
        for (const auto& p : points)
        {
            data += command + number(p[0]) + " " + number(p[1]);
            command = 'L';
        }
        data += "Z";
    }

    // A circle drawn clockwise (counter-clockwise when `hole`) from four cubic quarter arcs.
    void circle(double cx, double cy, double r, bool hole)
    {
        const double k = 0.5522847498 * r;
        const double s = hole ? -1.0 : 1.0;
        data += "M" + number(cx) + " " + number(cy - r);
        data += "C" + number(cx + s * k) + " " + number(cy - r) + " " + number(cx + s * r) + " " + number(cy - k) + " "
                + number(cx + s * r) + " " + number(cy);
        data += "C" + number(cx + s * r) + " " + number(cy + k) + " " + number(cx + s * k) + " " + number(cy + r) + " "
                + number(cx) + " " + number(cy + r);
        data += "C" + number(cx - s * k) + " " + number(cy + r) + " " + number(cx - s * r) + " " + number(cy + k) + " "
                + number(cx - s * r) + " " + number(cy);
        data += "C" + number(cx - s * r) + " " + number(cy - k) + " " + number(cx - s * k) + " " + number(cy - r) + " "
                + number(cx) + " " + number(cy - r) + "Z";
    }
};

// The mark: an orange ring around a light three-step stair, scaled into a square of side `size` at (x, y).
void mark(PathBuilder& orange, PathBuilder& light, double x, double y, double size)
{
    const double c = size / 2.0;
    orange.circle(x + c, y + c, size * 0.48, false);
    orange.circle(x + c, y + c, size * 0.36, true);
    const double u = size / 100.0;
    light.polygon({ { x + 30 * u, y + 66 * u },
                    { x + 30 * u, y + 56 * u },
                    { x + 42 * u, y + 56 * u },
                    { x + 42 * u, y + 44 * u },
                    { x + 54 * u, y + 44 * u },
                    { x + 54 * u, y + 32 * u },
                    { x + 70 * u, y + 32 * u },
                    { x + 70 * u, y + 42 * u },
                    { x + 64 * u, y + 42 * u },
                    { x + 64 * u, y + 54 * u },
                    { x + 52 * u, y + 54 * u },
                    { x + 52 * u, y + 66 * u } });
}

// Block capitals on a 100-unit-high grid with 18-unit strokes, the tail of the Q in the accent path; returns the
// letter's width.
double letter(PathBuilder& path, PathBuilder& accent, char c, double x, double y)
{
    const auto r = [&](double lx, double ly, double w, double h) { path.rect(x + lx, y + ly, w, h); };
    switch (c)
    {
        case 'P':
            r(0, 0, 18, 100);
            r(0, 0, 70, 18);
            r(0, 46, 70, 18);
            r(52, 0, 18, 64);
            return 70;
        case 'E':
            r(0, 0, 18, 100);
            r(0, 0, 62, 18);
            r(0, 41, 50, 18);
            r(0, 82, 62, 18);
            return 62;
        case 'L':
            r(0, 0, 18, 100);
            r(0, 82, 60, 18);
            return 60;
        case 'M':
            r(0, 0, 18, 100);
            r(62, 0, 18, 100);
            path.polygon({ { x + 18, y },
                           { x + 40, y + 40 },
                           { x + 62, y },
                           { x + 62, y + 30 },
                           { x + 40, y + 70 },
                           { x + 18, y + 30 } });
            return 80;
        case 'O':
            r(0, 0, 18, 100);
            r(52, 0, 18, 100);
            r(0, 0, 70, 18);
            r(0, 82, 70, 18);
            return 70;
        case 'R':
            r(0, 0, 18, 100);
            r(0, 0, 70, 18);
            r(0, 46, 70, 18);
            r(52, 0, 18, 64);
            path.polygon({ { x + 28, y + 64 }, { x + 50, y + 64 }, { x + 76, y + 100 }, { x + 54, y + 100 } });
            return 76;
        case 'Q':
            r(0, 0, 18, 100);
            r(52, 0, 18, 100);
            r(0, 0, 70, 18);
            r(0, 82, 70, 18);
            accent.polygon({ { x + 40, y + 70 }, { x + 58, y + 70 }, { x + 80, y + 100 }, { x + 62, y + 100 } });
            return 80;
        case 'U':
            r(0, 0, 18, 100);
            r(52, 0, 18, 100);
            r(0, 82, 70, 18);
            return 70;
        case 'I': r(0, 0, 18, 100); return 18;
        case 'S':
            r(0, 0, 70, 18);
            r(0, 0, 18, 59);
            r(0, 41, 70, 18);
            r(52, 41, 18, 59);
            r(0, 82, 70, 18);
            return 70;
        case 'T':
            r(0, 0, 76, 18);
            r(29, 0, 18, 100);
            return 76;
        default: return 40;
    }
}

std::string svg(int width, int height, const std::vector<std::pair<std::string, std::string>>& fills)
{
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) + " "
                      + std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\""
                      + std::to_string(height) + "\">\n";
    for (const auto& [colour, data] : fills)
        out += "<path fill=\"" + colour + "\" d=\"" + data + "\"/>\n";
    return out + "</svg>\n";
}

std::string wordMark()
{
    // The letters centred in the view box; the orange mark is the tail of the Q.
    PathBuilder orange, white;
    constexpr double textWidth = 70 + 62 + 60 + 80 + 70 + 76 + 80 + 70 + 18 + 70 + 76 + 10 * 24;
    double x = (1240 - textWidth) / 2;
    for (const char c : std::string("PELMORQUIST"))
        x += letter(white, orange, c, x, 10) + 24;
    return svg(1240, 120, { { "#fff", white.data }, { "#f76307", orange.data } });
}

std::string logoMark()
{
    PathBuilder orange, light;
    mark(orange, light, 0, 0, 1024);
    return svg(1024, 1024, { { "#f76307", orange.data }, { "#f8f7f8", light.data } });
}

bool writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vorlen-artwork OUTPUT_DIRECTORY\n";
        return 2;
    }

    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);

    bool ok = true;
    ok = knobStrip(250, 128, 0.14, true).writePng(folder / "big_knob.png") && ok;
    ok = knobStrip(250, 128, 0.08, false).writePng(folder / "small_knob.png") && ok;
    ok = faderStrip().writePng(folder / "fader_horizontal.png") && ok;
    ok = bigButton().writePng(folder / "big_button.png") && ok;
    ok = smallSwitch().writePng(folder / "switch_small.png") && ok;
    ok = faderScale().writePng(folder / "fader_scale_white.png") && ok;
    ok = led(true).writePng(folder / "led_on.png") && ok;
    ok = led(false).writePng(folder / "led_off.png") && ok;
    ok = writeText(folder / "Logo_WhiteOrange_TEXT.svg", wordMark()) && ok;
    ok = writeText(folder / "Logo_ONLY_WhiteOrange.svg", logoMark()) && ok;

    if (! ok)
    {
        std::cerr << "vorlen-artwork: could not write into " << folder << "\n";
        return 1;
    }
    return 0;
}

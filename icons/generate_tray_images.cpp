// Draws the tray and badge images (32x32 RGBA) and the application icon (one image per size of
// the desktop's icon theme) and writes them as PNG byte arrays into two C++ source files. Run
// at build time; the drawing is deterministic, so the output never changes unless this file
// does.
//
// Usage: generate_tray_images <tray.cpp> <app_icons.cpp> [<folder for .png copies>]

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;  // per axis, for smooth edges
// The sizes of the application icon, as the desktop's hicolor theme folders name them.
constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba kBlue{59, 130, 246, 1};
constexpr Rgba kRed{239, 68, 68, 1};
constexpr Rgba kWhite{255, 255, 255, 1};

class Canvas {
 public:
  explicit Canvas(int size = kSize)
      : size_(size), pixels_(static_cast<std::size_t>(size * size), Rgba{0, 0, 0, 0}) {}
  int size() const { return size_; }

  // Paints `colour` over every pixel, weighted by how much of it `inside` covers.
  void fill(const std::function<bool(double x, double y)>& inside, Rgba colour) {
    for (int py = 0; py < size_; ++py) {
      for (int px = 0; px < size_; ++px) {
        int hits = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            if (inside(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples)) ++hits;
          }
        }
        const double cover = static_cast<double>(hits) / (kSamples * kSamples);
        blend(pixels_[static_cast<std::size_t>(py * size_ + px)], colour, cover);
      }
    }
  }

  std::vector<std::uint8_t> rgba() const {
    std::vector<std::uint8_t> out;
    for (const auto& p : pixels_) {
      out.push_back(static_cast<std::uint8_t>(std::lround(p.r)));
      out.push_back(static_cast<std::uint8_t>(std::lround(p.g)));
      out.push_back(static_cast<std::uint8_t>(std::lround(p.b)));
      out.push_back(static_cast<std::uint8_t>(std::lround(p.a * 255)));
    }
    return out;
  }

 private:
  static void blend(Rgba& dst, Rgba src, double cover) {
    const double a = src.a * cover;
    if (a <= 0) return;
    const double out_a = a + dst.a * (1 - a);
    auto mix = [&](double s, double d) { return (s * a + d * dst.a * (1 - a)) / out_a; };
    dst = Rgba{mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), out_a};
  }

  int size_;
  std::vector<Rgba> pixels_;
};

bool in_rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const double cx = std::clamp(x, x0 + r, x1 - r);
  const double cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

double distance_to_segment(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// The logo: a blue envelope whose flap is cut out of the body.
void draw_logo(Canvas& canvas) {
  canvas.fill(
      [](double x, double y) {
        if (!in_rounded_rect(x, y, 3, 7, 29, 25, 3)) return false;
        return distance_to_segment(x, y, 4.5, 9, 16, 18) > 1.1 &&
               distance_to_segment(x, y, 27.5, 9, 16, 18) > 1.1;
      },
      kBlue);
}

// The application icon: a blue rounded square holding a white envelope, drawn on a 0..1 grid
// so that every size is sharp.
void draw_app_icon(Canvas& canvas) {
  const double s = canvas.size();
  canvas.fill([s](double x,
                  double y) { return in_rounded_rect(x / s, y / s, 0.03, 0.03, 0.97, 0.97, 0.2); },
              kBlue);
  const double stroke = std::max(0.035, 1.2 / s);
  canvas.fill(
      [s, stroke](double x, double y) {
        const double u = x / s;
        const double v = y / s;
        if (!in_rounded_rect(u, v, 0.2, 0.29, 0.8, 0.71, 0.05)) return false;
        return distance_to_segment(u, v, 0.23, 0.33, 0.5, 0.55) > stroke &&
               distance_to_segment(u, v, 0.77, 0.33, 0.5, 0.55) > stroke;
      },
      kWhite);
}

// 3x5 digit glyphs, rows top to bottom, bit 2 = left column; index 10 is "+".
constexpr std::array<std::array<int, 5>, 11> kGlyphs = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
    {0, 2, 7, 2, 0},
}};

void draw_badge(Canvas& canvas, int n) {
  const double c = kSize / 2.0;
  canvas.fill([c](double x, double y) { return std::hypot(x - c, y - c) <= 16; }, kWhite);
  canvas.fill([c](double x, double y) { return std::hypot(x - c, y - c) <= 14; }, kBlue);

  std::vector<int> glyphs;
  if (n >= 100) {
    glyphs = {9, 9, 10};
  } else if (n >= 10) {
    glyphs = {n / 10, n % 10};
  } else {
    glyphs = {n};
  }
  const int scale = glyphs.size() == 1 ? 3 : 2;
  const int gap = scale == 3 ? 0 : 1;
  const int width =
      static_cast<int>(glyphs.size()) * 3 * scale + (static_cast<int>(glyphs.size()) - 1) * gap;
  const int height = 5 * scale;
  const int left = (kSize - width) / 2;
  const int top = (kSize - height) / 2;
  canvas.fill(
      [&](double x, double y) {
        const int gx = static_cast<int>(std::floor(x)) - left;
        const int gy = static_cast<int>(std::floor(y)) - top;
        if (gx < 0 || gy < 0 || gx >= width || gy >= height) return false;
        const int cell = 3 * scale + gap;
        const int index = gx / cell;
        const int within = gx % cell;
        if (within >= 3 * scale) return false;
        const int column = within / scale;
        const int row = gy / scale;
        return ((kGlyphs[static_cast<std::size_t>(glyphs[static_cast<std::size_t>(index)])]
                        [static_cast<std::size_t>(row)] >>
                 (2 - column)) &
                1) != 0;
      },
      kWhite);
}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, int size = kSize) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "generate_tray_images: PNG encoding failed\n");
    std::exit(1);
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y * size * 4)));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

void write_array(std::ofstream& out, const std::string& name,
                 const std::vector<std::uint8_t>& bytes) {
  out << "constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n    ";
    out << static_cast<int>(bytes[i]) << ",";
  }
  out << "\n};\n";
}

void write_png_file(const std::string& folder, const std::string& name,
                    const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(folder + "/" + name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: generate_tray_images <tray.cpp> <app_icons.cpp> [<png folder>]\n");
    return 2;
  }
  const std::string png_folder = argc > 3 ? argv[3] : "";

  Canvas tray;
  draw_logo(tray);
  Canvas unread;
  draw_logo(unread);
  unread.fill([](double x, double y) { return std::hypot(x - 24.5, y - 7.5) <= 7; }, kRed);

  std::ofstream out(argv[1]);
  out << "// Generated by icons/generate_tray_images.cpp; do not edit.\n"
         "#include \"main/tray_images.hpp\"\n\n"
         "namespace quelt::icons {\nnamespace {\n\n";
  const auto tray_png = encode_png(tray.rgba());
  const auto unread_png = encode_png(unread.rgba());
  write_array(out, "kTray", tray_png);
  write_array(out, "kUnreadTray", unread_png);
  if (!png_folder.empty()) {
    write_png_file(png_folder, "tray.png", tray_png);
    write_png_file(png_folder, "tray-unread.png", unread_png);
  }
  for (int n = 1; n <= 100; ++n) {
    Canvas badge;
    draw_badge(badge, n);
    const auto bytes = encode_png(badge.rgba());
    write_array(out, "kBadge" + std::to_string(n), bytes);
    if (!png_folder.empty())
      write_png_file(png_folder, "badge-" + std::to_string(n) + ".png", bytes);
  }
  out << "\nconstexpr std::span<const std::uint8_t> kBadges[] = {\n";
  for (int n = 1; n <= 100; ++n) out << "    kBadge" << n << ",\n";
  out << "};\n\n}  // namespace\n\n"
         "std::span<const std::uint8_t> tray_png() { return kTray; }\n"
         "std::span<const std::uint8_t> unread_tray_png() { return kUnreadTray; }\n"
         "std::span<const std::uint8_t> badge_png(std::uint32_t n) {\n"
         "  if (n < 1) n = 1;\n"
         "  if (n > 100) n = 100;\n"
         "  return kBadges[n - 1];\n"
         "}\n\n}  // namespace quelt::icons\n";

  std::ofstream icons(argv[2]);
  icons << "// Generated by icons/generate_tray_images.cpp; do not edit.\n"
           "#include \"platform/linux/app_icons_linux.hpp\"\n\n"
           "namespace quelt::icons {\nnamespace {\n\n";
  for (int size : kAppIconSizes) {
    Canvas icon(size);
    draw_app_icon(icon);
    const auto bytes = encode_png(icon.rgba(), size);
    write_array(icons, "kAppIcon" + std::to_string(size), bytes);
    if (!png_folder.empty())
      write_png_file(png_folder, "app-" + std::to_string(size) + ".png", bytes);
  }
  icons << "\n}  // namespace\n\nstd::vector<AppIcon> app_icons() {\n  return {\n";
  for (int size : kAppIconSizes) {
    icons << "      {" << size << ", kAppIcon" << size << "},\n";
  }
  icons << "  };\n}\n\n}  // namespace quelt::icons\n";
  return out && icons ? 0 : 1;
}

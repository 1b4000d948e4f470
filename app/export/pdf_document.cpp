// The PDF writer's library (see pdf_writer.hpp): the document model laid out with Pango into boxes
// of text lines and shapes, the boxes flowed onto A4 pages (split only between lines, table rows
// kept whole where they fit, headings kept with what follows, a table's header row repeated on
// every page it continues on), then drawn onto cairo's PDF surface with the title above and the
// page number below every page. The look: 11 pt text at 1.6 lines, headings of 20, 15, 13 and
// 11.5 pt, grey rules and table borders, shaded table headers.
#include "export/pdf_writer.hpp"
#include "export/table_layout.hpp"

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::export_docs {
namespace {

// Whether a text holds Han or kana, the writings whose punctuation is full-width.
bool chinese_or_japanese(const std::string& text) {
  for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
    auto script = g_unichar_get_script(g_utf8_get_char(at));
    if (script == G_UNICODE_SCRIPT_HAN || script == G_UNICODE_SCRIPT_HIRAGANA || script == G_UNICODE_SCRIPT_KATAKANA) return true;
  }
  return false;
}

constexpr double mm = 72.0 / 25.4;
constexpr double page_width = 210 * mm;
constexpr double page_height = 297 * mm;
constexpr double margin_x = 16 * mm;
constexpr double body_top = 20 * mm;
constexpr double body_bottom = page_height - 20 * mm;
constexpr double body_width = page_width - 2 * margin_x;
constexpr double body_height = body_bottom - body_top;
constexpr double page_label_size = 9;

struct Color {
  double r, g, b;
};
constexpr Color grey(int level) { return {level / 255.0, level / 255.0, level / 255.0}; }
constexpr Color text_color = grey(0x11);
constexpr Color soft_text = grey(0x55);
constexpr Color rule_color = grey(0xcc);
constexpr Color border_color = grey(0xbb);
constexpr Color header_fill = grey(0xf0);
constexpr Color label_fill = grey(0xf7);
constexpr Color code_fill = grey(0xf4);

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

// One laid-out text in a box: the layout, where its top left corner sits in the box, and its
// lines' extents (top, bottom, baseline) in box coordinates.
struct TextPiece {
  LayoutPtr layout;
  double x = 0, y = 0;
  Color color;
  struct Line {
    double top, bottom, baseline, x;
  };
  std::vector<Line> lines;
};

struct Shape {
  enum Kind { fill, line } kind = fill;
  double x0, y0, x1, y1;  // a rectangle to fill, or a line's two ends
  Color color;
  double width = 0.75;
};

// A block's content as one vertical box: it is split across pages only between its lines.
struct Box {
  double height = 0;
  double space_before = 0;
  double space_after = 0;
  bool keep_together = false;  // a table row: moves whole to the next page when it fits on one
  bool keep_with_next = false;  // a heading
  std::optional<std::size_t> header_row;  // the header row repeated where the table continues
  std::vector<TextPiece> texts;
  std::vector<Shape> shapes;
};

struct TextStyle {
  double size = 11;
  bool bold = false;
  double line_height = 1.6;
};

// Text Pango can take: ill-formed UTF-8 mended, control characters other than line feed and tab
// left out (they have no glyphs and would show as boxes).
std::string pango_text(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  for (const char* at = valid; *at;) {
    gunichar c = g_utf8_get_char(at);
    const char* next = g_utf8_next_char(at);
    bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
    if (!control) out.append(at, next);
    at = next;
  }
  g_free(valid);
  return out;
}

// A font configuration of the system's, without colour or bitmap fonts: cairo would embed their
// glyphs as Type 3 procedures, which have no real font program and no reliable text.
FcConfig* outline_font_config() {
  static std::once_flag once;
  static FcConfig* config = nullptr;
  std::call_once(once, [] {
    config = FcInitLoadConfigAndFonts();
    if (!config) return;
    constexpr const char* rules =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\"><fontconfig>"
        "<selectfont><rejectfont>"
        "<pattern><patelt name=\"color\"><bool>true</bool></patelt></pattern>"
        "<pattern><patelt name=\"outline\"><bool>false</bool></patelt></pattern>"
        "</rejectfont></selectfont></fontconfig>";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules), FcFalse)) return;
    FcConfigBuildFonts(config);
  });
  return config;
}

// Draws one laid-out line at the current point. A character no font on this computer holds would
// be drawn as a box of hexadecimal digits, which the text layer would then read as those digits; it
// is drawn as the replacement mark instead, with the character itself attached to it, so a search or
// a copy of the text still finds what was written.
void show_line_keeping_its_text(cairo_t* cr, PangoLayout* layout, int index) {
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, index);
  if (!line) return;
  // A character drawn as nothing (the joiner between the emoji of a sequence that the font has no
  // picture for, a bidi mark) is a cluster without glyphs, whose text no reader takes up: it joins
  // the cluster of the character before it, or the one after it when it begins its run, so
  // "👩🏾‍💻" is not read back as "👩🏾💻".
  struct Moved {
    int* cluster;
    int was;
  };
  std::vector<Moved> moved;
  for (GSList* run = line->runs; run; run = run->next) {
    auto* item = static_cast<PangoGlyphItem*>(run->data);
    PangoGlyphString* glyphs = item->glyphs;
    bool right_to_left = item->item->analysis.level % 2 == 1;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      if (glyphs->glyphs[i].glyph != PANGO_GLYPH_EMPTY) continue;
      int* clusters = glyphs->log_clusters;
      bool alone = (i == 0 || clusters[i - 1] != clusters[i]) && (i + 1 == glyphs->num_glyphs || clusters[i + 1] != clusters[i]);
      if (!alone) continue;
      // The character before in the text: the glyph before on the line, or after in a right-to-left run.
      int before = right_to_left ? i + 1 : i - 1;
      int after = right_to_left ? i - 1 : i + 1;
      if (before >= 0 && before < glyphs->num_glyphs) {
        moved.push_back({&clusters[i], clusters[i]});
        clusters[i] = clusters[before];
      } else if (after >= 0 && after < glyphs->num_glyphs) {
        const int next = clusters[after];
        for (int k = 0; k < glyphs->num_glyphs; ++k) {
          if (clusters[k] != next) continue;
          moved.push_back({&clusters[k], clusters[k]});
          clusters[k] = clusters[i];
        }
      }
    }
  }
  // The mark of a character no font holds carries its whole cluster: the character and what joins
  // it (a combining accent, a variation selector, a joiner), once for the cluster.
  struct Missing {
    double x;
    int start, length;
    PangoGlyphInfo* glyph;
    PangoGlyph was;
  };
  std::vector<Missing> missing;
  PangoFont* main_font = nullptr;
  const char* text = pango_layout_get_text(layout);
  int x = 0;
  for (GSList* run = line->runs; run; run = run->next) {
    auto* item = static_cast<PangoGlyphItem*>(run->data);
    if (!main_font && item->item->analysis.font) main_font = item->item->analysis.font;
    const int* clusters = item->glyphs->log_clusters;
    for (int i = 0; i < item->glyphs->num_glyphs; ++i) {
      PangoGlyphInfo& glyph = item->glyphs->glyphs[i];
      if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
        int end = item->item->length;
        bool first = true;
        for (int k = 0; k < item->glyphs->num_glyphs; ++k) {
          if (clusters[k] > clusters[i]) end = std::min(end, clusters[k]);
          if (k < i && clusters[k] == clusters[i] && (item->glyphs->glyphs[k].glyph & PANGO_GLYPH_UNKNOWN_FLAG)) first = false;
        }
        int start = item->item->offset + clusters[i];
        int length = first ? item->item->offset + end - start : 0;
        missing.push_back({x / double(PANGO_SCALE), start, length, &glyph, glyph.glyph});
        glyph.glyph = PANGO_GLYPH_EMPTY;
      }
      x += glyph.geometry.width;
    }
  }
  double origin_x = 0, origin_y = 0;
  cairo_get_current_point(cr, &origin_x, &origin_y);
  pango_cairo_show_layout_line(cr, line);
  for (auto& each : moved) *each.cluster = each.was;
  for (auto& each : missing) each.glyph->glyph = each.was;
  if (missing.empty() || !main_font || !PANGO_IS_FC_FONT(main_font)) return;
  auto* fc_font = PANGO_FC_FONT(main_font);
  PangoGlyph mark = pango_fc_font_get_glyph(fc_font, 0xFFFD);
  if (!mark) mark = pango_fc_font_get_glyph(fc_font, '?');
  cairo_save(cr);
  cairo_set_scaled_font(cr, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(main_font)));
  for (const auto& each : missing) {
    if (each.length == 0) continue;
    cairo_glyph_t glyph{mark, origin_x + each.x, origin_y};
    cairo_text_cluster_t cluster{each.length, 1};
    cairo_show_text_glyphs(cr, text + each.start, each.length, &glyph, 1, &cluster, 1, cairo_text_cluster_flags_t(0));
  }
  cairo_restore(cr);
}

class Writer {
 public:
  explicit Writer(const PdfInput& input) : input_(input) {
    font_map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (font_map_ && PANGO_IS_FC_FONT_MAP(font_map_)) {
      if (FcConfig* config = outline_font_config()) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map_), config);
    }
    context_ = font_map_ ? pango_font_map_create_context(font_map_) : nullptr;
    if (context_) {
      pango_cairo_context_set_resolution(context_, 72);
      // Outlines as the fonts draw them: no hinting, no metrics rounded to whole points.
      cairo_font_options_t* options = cairo_font_options_create();
      cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
      cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
      pango_cairo_context_set_font_options(context_, options);
      cairo_font_options_destroy(options);
    }
  }
  ~Writer() {
    if (context_) g_object_unref(context_);
    if (font_map_) g_object_unref(font_map_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::expected<std::string, std::string> render() {
    if (!context_) return std::unexpected(std::string("Pango has no cairo font map"));
    const ExportDoc& document = *input_.document;
    add_title(document.title);
    for (const auto& block : document.blocks) add_block(block);
    flow();
    return draw(document.title);
  }

 private:
  // ---- Text layouts ----

  std::string tag_of(std::string_view text) const { return input_.writing_of ? input_.writing_of(text) : std::string(); }

  // The language Pango hands fontconfig for a tag: fontconfig chooses the Japanese and Korean
  // faces of a CJK font by "ja" and "ko", and takes "ja-jp" and "ko-kr" for languages it does
  // not know, so Korean Chinese characters were drawn with the Japanese face.
  static PangoLanguage* pango_language_of(const std::string& tag) {
    if (tag == "ja-JP") return pango_language_from_string("ja");
    if (tag == "ko-KR") return pango_language_from_string("ko");
    return pango_language_from_string(tag.c_str());
  }

  // The runs as one layout of `width`: bold, italic and code as the run says, a link's target in
  // small grey type after its text, every run tagged with its writing (Pango picks the Chinese
  // or Japanese face by it), no ligatures and no inserted hyphens.
  LayoutPtr layout_of(const Runs& runs, const TextStyle& style, double width, PangoAlignment alignment = PANGO_ALIGN_LEFT) {
    LayoutPtr layout(pango_layout_new(context_));
    std::string text;
    PangoAttrList* attributes = pango_attr_list_new();
    auto add = [&](PangoAttribute* attribute, std::size_t start, std::size_t end) {
      attribute->start_index = static_cast<guint>(start);
      attribute->end_index = static_cast<guint>(end);
      pango_attr_list_insert(attributes, attribute);
    };
    std::string paragraph_tag;
    {
      std::string all;
      for (const auto& run : runs) all += run.text;
      paragraph_tag = tag_of(all);
    }
    for (const auto& run : runs) {
      std::size_t start = text.size();
      text += pango_text(run.text);
      std::size_t end = text.size();
      std::string run_tag = tag_of(run.text);
      std::string tag(run_east_asian_tag(run_tag, paragraph_tag, input_.languages.east_asian));
      if (end > start) {
        add(pango_attr_language_new(pango_language_of(tag)), start, end);
        if (run.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
        if (run.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
        if (run.code) {
          add(pango_attr_family_new("monospace"), start, end);
          add(pango_attr_size_new(static_cast<int>(9.5 * PANGO_SCALE)), start, end);
          add(pango_attr_background_new(static_cast<guint16>(code_fill.r * 65535), static_cast<guint16>(code_fill.g * 65535),
                                        static_cast<guint16>(code_fill.b * 65535)),
              start, end);
        }
      }
      if (run.link) {
        std::size_t link_start = text.size();
        // The address follows its text in the brackets of the text's writing.
        text += chinese_or_japanese(run.text) ? "\uff08" + pango_text(*run.link) + "\uff09" : " (" + pango_text(*run.link) + ")";
        add(pango_attr_size_new(static_cast<int>(9 * PANGO_SCALE)), link_start, text.size());
        add(pango_attr_foreground_new(static_cast<guint16>(soft_text.r * 65535), static_cast<guint16>(soft_text.g * 65535),
                                      static_cast<guint16>(soft_text.b * 65535)),
            link_start, text.size());
        add(pango_attr_language_new(pango_language_of(tag)), link_start, text.size());
      }
    }
    add(pango_attr_font_features_new("liga 0, clig 0, dlig 0, hlig 0"), 0, text.size());
    // A word broken at the end of a line gets no hyphen that the text never had.
    add(pango_attr_insert_hyphens_new(FALSE), 0, text.size());
    add(pango_attr_line_height_new_absolute(static_cast<int>(style.size * style.line_height * PANGO_SCALE)), 0, text.size());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "sans-serif");
    pango_font_description_set_size(font, static_cast<int>(style.size * PANGO_SCALE));
    if (style.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), alignment);
    return layout;
  }

  // Whether a layout's paragraph runs from right to left, as Pango resolved it from its first
  // letter of a direction.
  static bool reads_right_to_left(PangoLayout* layout) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    return line && line->resolved_dir == PANGO_DIRECTION_RTL;
  }

  // Places a layout in a box at (x, y); answers the layout's height.
  double place(Box& box, LayoutPtr layout, double x, double y, Color color) {
    TextPiece piece;
    piece.x = x;
    piece.y = y;
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      double top = y + logical.y / double(PANGO_SCALE);
      piece.lines.push_back({top, top + logical.height / double(PANGO_SCALE),
                             y + pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE), logical.x / double(PANGO_SCALE)});
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    int width = 0, height = 0;
    pango_layout_get_size(layout.get(), &width, &height);
    piece.layout = std::move(layout);
    piece.color = color;
    box.texts.push_back(std::move(piece));
    return height / double(PANGO_SCALE);
  }

  // ---- Blocks ----

  void add_title(const std::string& title) {
    Box box;
    box.space_after = 10;
    box.keep_with_next = true;
    box.height = place(box, layout_of({plain_text_run(title)}, {.size = 20, .bold = true}, body_width), 0, 0, text_color);
    boxes_.push_back(std::move(box));
  }

  static DocRun plain_text_run(std::string text) { return DocRun{.text = std::move(text)}; }

  void add_heading(const Heading& heading) {
    int level = std::clamp<int>(heading.level, 1, 6);
    struct Look {
      double size, before, after;
    };
    const Look looks[] = {{20, 0, 10}, {15, 16, 6}, {13, 12, 4}, {11.5, 10, 4}, {11.5, 10, 4}, {11.5, 10, 4}};
    const Look& look = looks[level - 1];
    Box box;
    box.space_before = look.before;
    box.space_after = look.after;
    box.keep_with_next = true;
    double height = place(box, layout_of(heading.runs, {.size = look.size, .bold = true}, body_width), 0, 0, text_color);
    if (level == 2) {
      // A second-level heading is underlined by a thin rule, 2 pt below its text.
      height += 2;
      box.shapes.push_back({Shape::line, 0, height, body_width, height, rule_color, 0.75});
      height += 0.75;
    }
    box.height = height;
    boxes_.push_back(std::move(box));
  }

  void add_paragraph(const Runs& runs, double space_after = 6) {
    Box box;
    box.space_after = space_after;
    box.height = place(box, layout_of(runs, {}, body_width), 0, 0, text_color);
    boxes_.push_back(std::move(box));
  }

  void add_quote(const Quote& quote) {
    Box box;
    box.space_before = 4;
    box.space_after = 8;
    double inset = 2.25 + 8;
    double height = place(box, layout_of(quote.runs, {}, body_width - inset), inset, 0, soft_text);
    box.shapes.push_back({Shape::line, 1.125, 0, 1.125, height, rule_color, 2.25});
    box.height = height;
    boxes_.push_back(std::move(box));
  }

  void add_rule() {
    Box box;
    box.space_before = 10;
    box.space_after = 10;
    box.height = 0.75;
    box.shapes.push_back({Shape::line, 0, 0.375, body_width, 0.375, rule_color, 0.75});
    boxes_.push_back(std::move(box));
  }

  // Items as nested lists: 18 pt of indent a level, the marker right before the text, numbers
  // counted per level within a run of numbered items, a task item starting with its box instead
  // of a marker.
  void add_list(const List& list) {
    if (list.items.empty()) return;
    std::vector<int> counters(4, 0);
    std::vector<int> kinds(4, -1);  // 1 numbered, 0 bulleted, -1 none yet at that level
    constexpr const char* bullets[] = {"\u2022", "\u25e6", "\u25aa", "\u25aa"};
    for (std::size_t k = 0; k < list.items.size(); ++k) {
      const auto& item = list.items[k];
      int depth = std::min<int>(item.depth, 3);
      for (int deeper = depth + 1; deeper < 4; ++deeper) kinds[static_cast<std::size_t>(deeper)] = -1;
      bool numbered = item.ordered && !item.task;
      auto slot = static_cast<std::size_t>(depth);
      if (kinds[slot] != (numbered ? 1 : 0)) counters[slot] = k == 0 && numbered ? list.start - 1 : 0;
      kinds[slot] = numbered ? 1 : 0;
      ++counters[slot];
      double indent = 18.0 * (depth + 1);
      Box box;
      box.space_after = k + 1 == list.items.size() ? 6 : 0;
      double height = 0;
      if (item.task) {
        Runs runs = item.runs;
        runs.insert(runs.begin(), plain_text_run(*item.task ? "\u2611 " : "\u2610 "));
        double x = indent - 14;
        height = place(box, layout_of(runs, {}, body_width - x), x, 0, text_color);
      } else {
        std::string marker = numbered ? std::to_string(counters[slot]) + "." : bullets[depth];
        // An item in a writing from right to left is indented from the right margin, its marker
        // at its right beside its first word.
        LayoutPtr text = layout_of(item.runs, {}, body_width - indent);
        bool right_to_left = reads_right_to_left(text.get());
        height = place(box, std::move(text), right_to_left ? 0 : indent, 0, text_color);
        double marker_width = 16;
        place(box, layout_of({plain_text_run(marker)}, {}, marker_width, right_to_left ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT),
              right_to_left ? body_width - indent + 4 : indent - marker_width - 4, 0, text_color);
      }
      box.height = height;
      boxes_.push_back(std::move(box));
    }
  }

  // One table row as a box: cells side by side, 3 pt above and below and 5 pt beside the text,
  // every cell framed; `fills` gives each cell's background, `bold` makes the text of a cell bold.
  Box table_row(const std::vector<Runs>& cells, const std::vector<double>& widths, const std::vector<std::optional<Color>>& fills,
                const std::vector<bool>& bold) {
    Box box;
    box.keep_together = true;
    double x = 0;
    double height = 0;
    std::vector<double> lefts;
    for (std::size_t k = 0; k < widths.size(); ++k) {
      lefts.push_back(x);
      Runs runs = k < cells.size() ? cells[k] : Runs{};
      if (bold[k])
        for (auto& run : runs) run.bold = true;
      double text_height = place(box, layout_of(runs, {.size = 10}, std::max(widths[k] - 10, 1.0)), x + 5, 3, text_color);
      height = std::max(height, text_height + 6);
      x += widths[k];
    }
    for (std::size_t k = 0; k < widths.size(); ++k) {
      double left = lefts[k], right = lefts[k] + widths[k];
      if (fills[k]) box.shapes.insert(box.shapes.begin(), {Shape::fill, left, 0, right, height, *fills[k], 0});
      box.shapes.push_back({Shape::line, left, 0, right, 0, border_color, 0.75});
      box.shapes.push_back({Shape::line, left, height, right, height, border_color, 0.75});
      box.shapes.push_back({Shape::line, left, 0, left, height, border_color, 0.75});
      box.shapes.push_back({Shape::line, right, 0, right, height, border_color, 0.75});
    }
    box.height = height;
    if (height > body_height) box.keep_together = false;
    return box;
  }

  void add_table(const Table& table) {
    std::vector<double> widths;
    for (double share : table_column_shares(table)) widths.push_back(share * body_width);
    std::size_t columns = widths.size();
    std::size_t header_index = boxes_.size();
    Box header = table_row(table.header, widths, std::vector<std::optional<Color>>(columns, header_fill),
                           std::vector<bool>(columns, true));
    header.space_before = 4;
    header.space_after = table.rows.empty() ? 8 : 0;
    header.keep_with_next = !table.rows.empty();
    boxes_.push_back(std::move(header));
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      Box row = table_row(table.rows[r], widths, std::vector<std::optional<Color>>(columns), std::vector<bool>(columns, false));
      row.header_row = header_index;
      if (r + 1 == table.rows.size()) row.space_after = 8;
      boxes_.push_back(std::move(row));
    }
  }

  void add_meta(const Meta& meta) {
    std::vector<double> widths = {meta_label_share * body_width, (1 - meta_label_share) * body_width};
    for (std::size_t r = 0; r < meta.rows.size(); ++r) {
      const auto& row = meta.rows[r];
      Box box = table_row({{plain_text_run(row.label)}, row.value}, widths, {label_fill, std::nullopt}, {true, false});
      if (r == 0) box.space_before = 4;
      if (r + 1 == meta.rows.size()) box.space_after = 8;
      boxes_.push_back(std::move(box));
    }
  }

  void add_block(const DocBlock& block) {
    if (const auto* heading = std::get_if<Heading>(&block)) add_heading(*heading);
    else if (const auto* paragraph = std::get_if<Paragraph>(&block)) add_paragraph(paragraph->runs);
    else if (const auto* list = std::get_if<List>(&block)) add_list(*list);
    else if (const auto* table = std::get_if<Table>(&block)) add_table(*table);
    else if (const auto* quote = std::get_if<Quote>(&block)) add_quote(*quote);
    else if (std::holds_alternative<Rule>(block)) add_rule();
    else if (const auto* meta = std::get_if<Meta>(&block)) add_meta(*meta);
  }

  // ---- Pages ----

  struct Placement {
    std::size_t box;
    double from, to;  // the part of the box drawn, in box coordinates
    double y;         // where `from` sits on the page
  };

  // The lowest point at or above `limit` that cuts no line of the box.
  static double break_before(const Box& box, double limit) {
    double cut = limit;
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& piece : box.texts)
        for (const auto& line : piece.lines)
          if (line.top < cut - 0.01 && line.bottom > cut + 0.01) {
            cut = line.top;
            moved = true;
          }
    }
    return cut;
  }

  // How much of a box must fit for it to start on this page: a row whole, anything else its first line.
  static double first_part(const Box& box) {
    if (box.keep_together) return box.height;
    double first = box.height;
    for (const auto& piece : box.texts)
      if (!piece.lines.empty()) first = std::min(first, piece.lines.front().bottom);
    return std::min(first, box.height);
  }

  void flow() {
    pages_.emplace_back();
    double y = body_top;
    bool at_top = true;
    double pending_space = 0;
    auto new_page = [&] {
      pages_.emplace_back();
      y = body_top;
      at_top = true;
    };
    auto repeat_header = [&](const Box& box) {
      if (!box.header_row) return;
      const Box& header = boxes_[*box.header_row];
      pages_.back().push_back({*box.header_row, 0, header.height, y});
      y += header.height;
      at_top = false;
    };
    for (std::size_t k = 0; k < boxes_.size(); ++k) {
      const Box& box = boxes_[k];
      double gap = at_top ? 0 : std::max(pending_space, box.space_before);
      double need = first_part(box);
      if (box.keep_with_next && k + 1 < boxes_.size()) {
        const Box& next = boxes_[k + 1];
        need = box.height + std::max(box.space_after, next.space_before) + first_part(next);
        if (need > body_height) need = box.height;
      }
      if (!at_top && y + gap + need > body_bottom + 0.01) {
        new_page();
        repeat_header(box);
      } else {
        y += gap;
      }
      double offset = 0;
      while (true) {
        double room = body_bottom - y;
        if (box.height - offset <= room + 0.01) {
          pages_.back().push_back({k, offset, box.height, y});
          y += box.height - offset;
          break;
        }
        double cut = break_before(box, offset + room);
        if (cut <= offset + 0.01) {
          if (at_top) cut = offset + room;  // a single line taller than a page: cut through it
          else {
            new_page();
            repeat_header(box);
            continue;
          }
        }
        pages_.back().push_back({k, offset, cut, y});
        offset = cut;
        new_page();
        repeat_header(box);
      }
      at_top = false;
      pending_space = box.space_after;
    }
  }

  // ---- Drawing ----

  static void set_color(cairo_t* cr, Color color) { cairo_set_source_rgb(cr, color.r, color.g, color.b); }

  void draw_part(cairo_t* cr, const Placement& placement) {
    const Box& box = boxes_[placement.box];
    double shift = placement.y - placement.from;
    cairo_save(cr);
    cairo_rectangle(cr, 0, placement.y - 0.5, page_width, placement.to - placement.from + 1);
    cairo_clip(cr);
    for (const auto& shape : box.shapes) {
      set_color(cr, shape.color);
      if (shape.kind == Shape::fill) {
        cairo_rectangle(cr, margin_x + shape.x0, shift + shape.y0, shape.x1 - shape.x0, shape.y1 - shape.y0);
        cairo_fill(cr);
      } else {
        cairo_set_line_width(cr, shape.width);
        cairo_move_to(cr, margin_x + shape.x0, shift + shape.y0);
        cairo_line_to(cr, margin_x + shape.x1, shift + shape.y1);
        cairo_stroke(cr);
      }
    }
    cairo_restore(cr);
    // Each line is drawn in the one part its top lies in (parts are cut at line tops), so no text
    // is written twice or hidden under a clip.
    for (const auto& piece : box.texts) {
      set_color(cr, piece.color);
      int index = 0;
      for (const auto& line : piece.lines) {
        if (line.top >= placement.from - 0.01 && line.top < placement.to - 0.01) {
          cairo_move_to(cr, margin_x + piece.x + line.x, shift + line.baseline);
          show_line_keeping_its_text(cr, piece.layout.get(), index);
        }
        ++index;
      }
    }
  }

  // The title centred above the text, the page number and the count centred below it.
  void draw_page_labels(cairo_t* cr, const std::string& title, std::size_t page, std::size_t pages) {
    set_color(cr, soft_text);
    auto label = [&](const std::string& text, double baseline) {
      LayoutPtr layout = layout_of({plain_text_run(text)}, {.size = page_label_size, .line_height = 1.2}, body_width, PANGO_ALIGN_CENTER);
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout.get(), 0);  // one line
      PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      pango_layout_iter_free(iter);
      cairo_move_to(cr, margin_x + logical.x / double(PANGO_SCALE), baseline);
      show_line_keeping_its_text(cr, layout.get(), 0);
    };
    std::string first_line = title.substr(0, title.find('\n'));
    if (!first_line.empty()) label(first_line, 11 * mm);
    label(std::to_string(page) + " / " + std::to_string(pages), page_height - 10 * mm);
  }

  static cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }

  std::expected<std::string, std::string> draw(const std::string& title) {
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &bytes, page_width, page_height);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, pango_text(title).c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Mirola");
    cairo_t* cr = cairo_create(surface);
    for (std::size_t page = 0; page < pages_.size(); ++page) {
      for (const auto& placement : pages_[page]) draw_part(cr, placement);
      draw_page_labels(cr, title, page + 1, pages_.size());
      cairo_show_page(cr);
    }
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(status)));
    return bytes;
  }

  const PdfInput& input_;
  PangoFontMap* font_map_ = nullptr;
  PangoContext* context_ = nullptr;
  std::vector<Box> boxes_;
  std::vector<std::vector<Placement>> pages_;
};

std::expected<std::string, std::string> render(const PdfInput& input) {
  if (!input.document) return std::unexpected(std::string("no document"));
  Writer writer(input);
  return writer.render();
}

constexpr PdfPieces pieces{.version = pdf_pieces_version, .render = render};

}  // namespace
}  // namespace tovrinax::export_docs

// The library's only exported name.
extern "C" __attribute__((visibility("default"))) const tovrinax::export_docs::PdfPieces* tovrinax_pdf_pieces() {
  return &tovrinax::export_docs::pieces;
}

// --plot of mix and info: a well-formed SVG file whose level curves follow
// what was heard.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tool_harness.h"

namespace tooltest {
namespace {

// The text is the element's own only; what stands inside a child goes to that child.
struct Element {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::string text;  // its character data, entities resolved
};

// A small XML checker: one root element, tags that nest and match,
// attributes quoted and not repeated, only the predefined entities or
// character references, no stray '<' or '&'. Fails the test at the first
// fault; returns the elements in document order.
class XmlChecker {
public:
    // Only a reference is kept, so the string must outlive the checker. In ReadSvg the temporary
    // lives until the end of the full expression, which includes the call to Check.
    explicit XmlChecker(const std::string& text) : s_(text) {}

    // One pass moves the cursor i_ through the text, with a stack of open elements. Any fault
    // gives an empty list, never a partial one. The cursor and the list are not reset, so a
    // checker serves for one call.
    std::vector<Element> Check() {
        if (s_.rfind("<?xml", 0) == 0) {
            size_t end = s_.find("?>");
            if (end == std::string::npos) return Fail("unclosed XML declaration");
            i_ = end + 2;
        }
        // Indexes stay valid when elements_ grows and moves its storage; pointers would not.
        std::vector<size_t> open;  // indexes into elements_
        bool rootSeen = false;
        while (i_ < s_.size()) {
            if (s_[i_] != '<') {
                std::string text = Text();
                if (!Ok()) return {};
                if (open.empty()) {
                    // Line breaks and blanks before or after the root are allowed; anything else
                    // there is a fault.
                    if (text.find_first_not_of(" \t\r\n") != std::string::npos) return Fail("text outside the root");
                } else {
                    elements_[open.back()].text += text;
                }
                continue;
            }
            // Comments and closing tags have to be tested before the general case, since they
            // start with '<' too. Other markup such as a DOCTYPE falls through and fails as a tag
            // without a name.
            if (s_.compare(i_, 4, "<!--") == 0) {
                size_t end = s_.find("-->", i_);
                if (end == std::string::npos) return Fail("unclosed comment");
                i_ = end + 3;
                continue;
            }
            if (s_.compare(i_, 2, "</") == 0) {
                i_ += 2;
                std::string name = Name();
                SkipSpace();
                if (!Expect('>')) return {};
                // Only the innermost open element may close: in <g><text></g> the top of the stack
                // is "text", so "g" is a mismatch.
                if (open.empty() || elements_[open.back()].name != name) return Fail("mismatched </" + name + ">");
                open.pop_back();
                continue;
            }
            ++i_;
            // An empty stack after a root was seen means that the root has closed, as in <a/><b/>.
            if (open.empty() && rootSeen) return Fail("a second root element");
            rootSeen = true;
            Element element;
            element.name = Name();
            if (element.name.empty()) return Fail("a tag without a name");
            for (;;) {
                SkipSpace();
                if (i_ >= s_.size()) return Fail("unclosed tag");
                // The end of the tag is left unread here, so that the code after the loop can tell
                // ">" from "/>".
                if (s_[i_] == '>' || s_.compare(i_, 2, "/>") == 0) break;
                std::string attr = Name();
                if (attr.empty()) return Fail("bad attribute in <" + element.name + ">");
                SkipSpace();
                if (!Expect('=')) return {};
                SkipSpace();
                // At the end of the input the quote becomes 0, which the next test rejects without
                // reading past the string.
                char quote = i_ < s_.size() ? s_[i_] : 0;
                if (quote != '"' && quote != '\'') return Fail("unquoted attribute " + attr);
                ++i_;
                std::string value = Text(quote);
                // Text also stops at '<', so a raw '<' inside a value leaves the cursor short of
                // the quote and Expect reports it.
                if (!Ok() || !Expect(quote)) return {};
                // emplace refuses a key that is already there, which is how a repeat is noticed.
                if (!element.attrs.emplace(attr, value).second) return Fail("repeated attribute " + attr);
            }
            elements_.push_back(element);
            // A self-closing element is stored but never pushed, so it needs no closing tag and
            // collects no text.
            if (s_[i_] == '>') {
                open.push_back(elements_.size() - 1);
                ++i_;
            } else {
                i_ += 2;
            }
        }
        if (!open.empty()) return Fail("unclosed <" + elements_[open.back()].name + ">");
        if (!rootSeen) return Fail("no root element");
        return elements_;
    }

private:
    // ADD_FAILURE is not fatal, so HasFatalFailure alone would miss this class's own faults;
    // failed_ covers them.
    bool Ok() const { return !::testing::Test::HasFatalFailure() && !failed_; }
    // The empty list lets Check fail and return in one statement. Expect and Text ignore it:
    // Expect returns false, and after Text the caller has to ask Ok().
    std::vector<Element> Fail(const std::string& why) {
        failed_ = true;
        ADD_FAILURE() << "not well-formed XML at byte " << i_ << ": " << why;
        return {};
    }
    void SkipSpace() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool Expect(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        Fail(std::string("expected '") + c + "'");
        return false;
    }
    // An empty result means that no name starts here; rejecting that is left to the caller.
    std::string Name() {
        size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                                  s_[i_] == '_' || s_[i_] == ':' || s_[i_] == '.'))
            ++i_;
        return s_.substr(start, i_ - start);
    }
    // Character data up to '<' (or the closing quote of an attribute).
    std::string Text(char quote = 0) {
        std::string out;
        while (i_ < s_.size() && s_[i_] != '<' && s_[i_] != quote) {
            if (s_[i_] != '&') {
                out += s_[i_++];
                continue;
            }
            size_t end = s_.find(';', i_);
            if (end == std::string::npos) {
                Fail("'&' without an entity");
                return out;
            }
            std::string entity = s_.substr(i_ + 1, end - i_ - 1);
            static const std::map<std::string, std::string> named = {
                {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
            // A character reference becomes '?' whatever it stands for, so text holding one can't
            // be compared with its real character. An unknown entity is recorded and reading goes
            // on; Check notices through Ok().
            if (named.count(entity)) out += named.at(entity);
            else if (entity.size() > 1 && entity[0] == '#') out += '?';
            else Fail("unknown entity &" + entity + ";");
            i_ = end + 1;
        }
        return out;
    }

    const std::string& s_;
    size_t i_ = 0;
    bool failed_ = false;
    std::vector<Element> elements_;
};

// One track of the picture: its name, its plot area and its peak and RMS
// curves as (x, y) points.
struct Track {
    std::string name;
    double left = 0, top = 0, width = 0, height = 0;
    std::vector<std::pair<double, double>> peak, rms, volume;
};

// Expects pairs as "x,y" parted by white space, with none around the comma.
std::vector<std::pair<double, double>> Points(const std::string& text) {
    std::vector<std::pair<double, double>> points;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        size_t comma = pair.find(',');
        points.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
    }
    return points;
}

// Relies on document order: a name text comes before its plot rectangle, which starts a track, and
// the curves that follow belong to the latest one. Curves before the first rectangle are dropped.
// A missing attribute makes at() throw, which GoogleTest reports as a failure.
std::vector<Track> Tracks(const std::vector<Element>& elements) {
    std::vector<Track> tracks;
    std::string name;
    for (const Element& e : elements) {
        auto cls = e.attrs.find("class");
        if (cls == e.attrs.end()) continue;
        if (e.name == "text" && cls->second == "name") name = e.text;
        if (e.name == "rect" && cls->second == "plot") {
            Track t;
            t.name = name;
            t.left = std::stod(e.attrs.at("x"));
            t.top = std::stod(e.attrs.at("y"));
            t.width = std::stod(e.attrs.at("width"));
            t.height = std::stod(e.attrs.at("height"));
            tracks.push_back(t);
        }
        if (e.name == "polygon" && !tracks.empty() && cls->second == "peak") tracks.back().peak = Points(e.attrs.at("points"));
        if (e.name == "polygon" && !tracks.empty() && cls->second == "rms") tracks.back().rms = Points(e.attrs.at("points"));
        if (e.name == "polyline" && !tracks.empty() && cls->second == "volume")
            tracks.back().volume = Points(e.attrs.at("points"));
    }
    return tracks;
}

// The height of a step curve at x: the last point at or before it.
double CurveAt(const std::vector<std::pair<double, double>>& curve, double x) {
    // Left of the first point the result stays NAN, and EXPECT_NEAR fails on that, so a curve that
    // starts late can't pass unnoticed.
    double y = NAN;
    for (const auto& [px, py] : curve) {
        // No early exit: where a vertical step puts two points at one x, the later one wins,
        // giving the height after the step.
        if (px <= x) y = py;
    }
    return y;
}

// The track count includes the mix, so one input mixed gives 2. The two fractions bound the loud
// part on the plot's own time axis, whatever its length in seconds.
struct PlotCase {
    const char* name;
    std::vector<std::string> args;  // the command, writing plot.svg
    size_t tracks;
    double loudFrom;  // the fraction of the time axis from which the input is at full scale
    double loudTo;
};
void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.name; }

class PlotTest : public ToolTest, public ::testing::WithParamInterface<PlotCase> {};

// 1 s of silence, then 1 s of a 100 Hz square wave at full scale.
void WriteHalfSilent(const std::string& path) {
    std::vector<int32_t> samples(16000, 0);
    // The sign flips every 40 samples, so a period is 80 samples, or 100 Hz at 8000 Hz. A square
    // wave's RMS equals its peak, which lets the test expect one height for both curves.
    for (size_t i = 8000; i < samples.size(); ++i) samples[i] = (i / 40) % 2 ? 32767 : -32767;
    WritePcm(path, 8000, 1, samples);
}

// The elements of a well-formed SVG file.
std::vector<Element> ReadSvg(const std::string& path) {
    std::ifstream file(path);
    // The function returns a value, so the fatal ASSERT macros can't be used here. Without a file
    // the text is empty and the checker also reports a missing root.
    EXPECT_TRUE(file) << "no plot written";
    std::stringstream text;
    text << file.rdbuf();
    std::vector<Element> elements = XmlChecker(text.str()).Check();
    EXPECT_FALSE(elements.empty()) << text.str().substr(0, 2000);
    return elements;
}

TEST_P(PlotTest, WritesAWellFormedSvgWhoseLevelsFollowTheInput) {
    const PlotCase& c = GetParam();
    WriteHalfSilent(Path("a&b.wav"));  // a name that needs escaping

    RunResult run = Run(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Element> elements = ReadSvg(Path("plot.svg"));
    // Stops after any fault ReadSvg recorded, as those are not fatal by themselves, and keeps
    // front() below from being called on an empty list.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(elements.front().name, "svg");
    EXPECT_EQ(elements.front().attrs["xmlns"], "http://www.w3.org/2000/svg");

    std::vector<Track> tracks = Tracks(elements);
    ASSERT_EQ(tracks.size(), c.tracks);
    // The name must come back with its '&': an unescaped one fails the checker, and one escaped
    // twice would read "a&amp;b.wav".
    EXPECT_EQ(tracks.front().name, "a&b.wav");
    if (c.tracks > 1) {
        EXPECT_EQ(tracks.back().name, "mix");
    }
    for (const Track& t : tracks) {
        ASSERT_FALSE(t.peak.empty()) << t.name;
        double bottom = t.top + t.height;
        // Input and mix are held to the same fractions, so both must be drawn on one time axis,
        // with a late input's wait included.
        for (double f = 0.02; f < 0.99; f += 0.01) {
            double x = t.left + f * t.width;
            // Away from the edges by a few windows.
            if (std::fabs(f - c.loudFrom) < 0.02 || std::fabs(f - c.loudTo) < 0.02) continue;
            bool loud = f > c.loudFrom && f < c.loudTo;
            EXPECT_NEAR(CurveAt(t.peak, x), loud ? t.top : bottom, 0.5) << t.name << " peak at " << f;
            EXPECT_NEAR(CurveAt(t.rms, x), loud ? t.top : bottom, 0.5) << t.name << " RMS at " << f;
        }
    }

    // The time axis is labelled in seconds.
    bool caption = false, lastTick = false;
    std::string end = c.loudTo > 0.99 ? "2" : "3";
    for (const Element& e : elements) {
        if (e.attrs.count("class") && e.attrs.at("class") == "caption") caption = e.text == "time (s)";
        if (e.attrs.count("class") && e.attrs.at("class") == "tick" && e.text == end) lastTick = true;
    }
    EXPECT_TRUE(caption);
    EXPECT_TRUE(lastTick) << "a tick labelled " << end;
}

// With --at 1 the tone starts after 1 s of waiting and 1 s of silence in a 3 s mix, hence 2/3.
// Info draws only the file itself, so it has one track and no "mix".
INSTANTIATE_TEST_SUITE_P(
    Commands, PlotTest,
    ::testing::Values(
        PlotCase{"Mix", {"mix", "a&b.wav", "-o", "out.wav", "-q", "--plot", "plot.svg"}, 2, 0.5, 1.0},
        PlotCase{"MixResampledAndLate",
                 {"mix", "a&b.wav", "--at", "1", "--rate", "16000", "-o", "out.wav", "-q", "--plot", "plot.svg"},
                 2, 2.0 / 3.0, 1.0},
        PlotCase{"Info", {"info", "a&b.wav", "--plot", "plot.svg"}, 1, 0.5, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The file lasts 2 s, so a 0.5 s fade-out starts at 1.5 s, fraction 0.75 of the axis.
TEST_F(ToolTest, PlotDrawsAnInputsVolumeAutomationOverItsLevels) {
    WriteHalfSilent(Path("in.wav"));
    RunResult run = Run({"mix", "in.wav", "--fade-out", "0.5", "-o", "out.wav", "-q", "--plot", "plot.svg"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Element> elements = ReadSvg(Path("plot.svg"));
    ASSERT_FALSE(HasFailure());
    std::vector<Track> tracks = Tracks(elements);
    ASSERT_EQ(tracks.size(), 2u);
    const Track& input = tracks[0];
    ASSERT_GE(input.volume.size(), 3u) << "a volume line with a point per read";
    // At full gain until the fade-out starts at 1.5 s, silent at the end.
    for (const auto& [x, y] : input.volume) {
        double f = (x - input.left) / input.width;
        // Stopping at 0.74 keeps the check just clear of the point where the fade begins.
        if (f < 0.74) {
            EXPECT_NEAR(y, input.top, 0.5) << "at " << f;
        }
    }
    // The line must run to the right edge of the plot and finish at the bottom, not stop at the
    // last point before the end.
    EXPECT_NEAR(input.volume.back().first, input.left + input.width, 1.0);
    EXPECT_NEAR(input.volume.back().second, input.top + input.height, 0.5);
    EXPECT_TRUE(tracks[1].volume.empty()) << "the mix has no automation of its own";
    // The input's own level is drawn as it is, the mix's as the fade makes it.
    double late = input.left + 0.97 * input.width;
    EXPECT_NEAR(CurveAt(input.peak, late), input.top, 0.5);
    // At 0.97 of the axis, 1.94 s, the fade is nearly over. A larger y is quieter, so the mix's
    // peak must lie more than 10 units below full scale while the input's own stays at the top.
    EXPECT_GT(CurveAt(tracks[1].peak, late), tracks[1].top + 10.0);
}

}  // namespace
}  // namespace tooltest

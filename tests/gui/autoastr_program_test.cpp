// The observer's loop in the real program on a generated, matched two-frame
// field with a mover: a right click on the mover opens "Clicked object"
// with OK and "Auto astr.", which measures the mover in both frames from
// their star lists; a left click in astrometry mode opens it with Accept,
// and Return accepts, leaving the Mail window on screen; a refused
// designation keeps that window open for the correction. Quit after an
// accepted line offers to save it first. The program notes every
// observation line it hands to the mail message in its diagnostics trace.
#include "xharness.hpp"

#include <cmath>
#include <cstring>

#include "synth/synth.hpp"

namespace {

constexpr int W = 480, H = 360;
constexpr int CANVAS_X = 10, CANVAS_Y = 105, CANVAS_W = 980, CANVAS_H = 605;

struct Row {
    double x = 0, y = 0, ra = 0, dec = 0;
};

// The star-list row nearest to (x, y).
Row nearest_row(const std::string& list, double x, double y)
{
    std::istringstream in(list);
    std::string line;
    std::getline(in, line);
    Row best;
    double d2 = 1e30;
    while (std::getline(in, line)) {
        int index;
        double rx, ry, flux, ra, dec;
        if (sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf", &index, &rx, &ry, &flux, &ra, &dec) < 6) continue;
        double d = (rx - x) * (rx - x) + (ry - y) * (ry - y);
        if (d < d2) {
            d2 = d;
            best = {rx, ry, ra, dec};
        }
    }
    return best;
}

std::vector<std::string> mail_lines(const std::string& trace)
{
    std::vector<std::string> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("mail\t", 0) == 0) out.push_back(line.substr(5));
    return out;
}

class ObserverLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        // The message starts from an empty file.
        xh::write_file(home.file("message.txt"), "");
        xh::write_file(home.file(".vornaskelrc"),
                       "DISPLAY_DELAY 0.0\nOBSERVATORY 20\nFILE_TO_MAIL " + home.file("message.txt") + "\n");
        synth::FieldSpec spec;
        spec.width = W;
        spec.height = H;
        spec.stars = 40;
        spec.frames = 2;
        spec.mover = true;
        spec.mover_x = 200;
        spec.mover_y = 150;
        spec.mover_dx = 12;
        spec.mover_dy = 6;
        spec.mover_mag = 15.5;
        spec.date_obs = "2026-12-16";
        spec.ut = "03:00:00";
        spec.extra_cards = {"MATCHED = T"};
        std::string error;
        ASSERT_TRUE(synth::generate(spec, home.path(), "night", g, &error)) << error;
        // The batch detection writes both star lists, with sky positions.
        std::vector<std::string> argv = {std::string(VK_BIN_DIR) + "/pelunkar"};
        for (const std::string& img : g.images) argv.push_back(img);
        vktest::RunOptions how;
        how.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
        how.limit_s = 30;
        ASSERT_EQ(vktest::run_program(argv, how).status, 0);
        // An image list marking the mover as marker 0 of each frame.
        std::string list;
        for (int i = 0; i < 2; i++) {
            const synth::MoverPos& m = g.info.mover[static_cast<size_t>(i)];
            std::string dat = g.images[static_cast<size_t>(i)];
            dat = dat.substr(0, dat.rfind('.')) + ".dat";
            rows[i] = nearest_row(xh::read_file(dat), m.x, m.y);
            ASSERT_LT(std::hypot(rows[i].x - m.x, rows[i].y - m.y), 1.0) << "mover not in " << dat;
            char line[256];
            snprintf(line, sizeof line, "%s 0 0\n%.2f %.2f 5 K00QC3W\n", g.images[static_cast<size_t>(i)].c_str(),
                     rows[i].x, rows[i].y);
            list += line;
        }
        xh::write_file(home.file("night.lst"), list);
    }

    // Screen position of image pixel (px, py) of the full region.
    std::pair<int, int> screen_of(double px, double py)
    {
        double wp = W - 2 - 1 + 2, hp = H - 2 - 1 + 2;
        double s = std::max(wp / (CANVAS_W - 1), hp / (CANVAS_H - 1));
        int iw = static_cast<int>(wp / s + 0.5), ih = static_cast<int>(hp / s + 0.5);
        int offx = (CANVAS_W - iw) / 2 + CANVAS_X, offy = (CANVAS_H - ih) / 2 + CANVAS_Y;
        return {p.blinker.x + offx + static_cast<int>((px - 1 + 1) / s + 0.5),
                p.blinker.y + offy + static_cast<int>((py - 1 + 1) / s + 0.5)};
    }
    void point(std::pair<int, int> at)
    {
        p.xdo({"mousemove", std::to_string(at.first), std::to_string(at.second)});
        xh::pause_ms(150);
    }
    bool clicked_object(xh::WindowInfo* w)
    {
        return xh::wait_for([&] { return xh::find_window(x.display(), "Clicked object", w); }, 10000);
    }
    bool closed()
    {
        return xh::wait_for([&] { return !xh::find_window(x.display(), "Clicked object"); }, 10000);
    }
    std::vector<std::string> lines_when(size_t n)
    {
        xh::wait_for([&] { return mail_lines(xh::read_file(home.file("trace"))).size() >= n; }, 10000);
        return mail_lines(xh::read_file(home.file("trace")));
    }

    // Starts the program on the image list; the frame on the canvas, which
    // is named in the blink window's title.
    int start_on_list()
    {
        p.start({"-i", home.file("night.lst")}, {"VORNASKEL_TRACE=" + home.file("trace")});
        EXPECT_TRUE(p.wait_ready()) << p.err();
        EXPECT_TRUE(xh::wait_for([&] { return !p.blinker_title().empty(); }));
        return p.blinker_title() == g.images[1] ? 1 : 0;
    }

    // The pointer over the Object input of the clicked-object window, which
    // gets the keyboard: without a window manager the focus stays where
    // the progress window of the detection left it.
    void into_object_input(const xh::WindowInfo& w)
    {
        // The comet window (575 pixels high) has its input 60 pixels lower.
        int below = w.h >= 575 ? 60 : 0;
        point({w.x + 150, w.y + 449 + below});
        p.xdo({"windowfocus", std::to_string(w.id)});
        xh::pause_ms(200);
    }

    // Detect stars, Do astrometry, then a left click on the mover in frame
    // cur: the window with Accept and Reject, ready for typing.
    void measure_mover(int cur, xh::WindowInfo* w)
    {
        ASSERT_TRUE(p.astrometry(2));
        xh::pause_ms(1000);
        ASSERT_TRUE(p.astrometry(6));
        xh::pause_ms(300);
        point(screen_of(rows[cur].x, rows[cur].y));
        p.xdo({"click", "1"});
        ASSERT_TRUE(clicked_object(w)) << p.err();
        xh::pause_ms(300);
        into_object_input(*w);
    }

    // Presses its single button when an alert is shown.
    bool dismiss_alert()
    {
        xh::WindowInfo a;
        if (!xh::wait_for([&] { return xh::find_window(x.display(), "Alert", &a); }, 5000)) return false;
        xh::pause_ms(200);
        p.click_at(a.x + a.w / 2, a.y + a.h - 25);
        return xh::wait_for([&] { return !xh::find_window(x.display(), "Alert"); }, 5000);
    }

    xh::Server x;
    xh::TempDir home;
    xh::Program p{x, home};
    synth::Generated g;
    Row rows[2];
};

}  // namespace

TEST_F(ObserverLoop, AutoAstrometryThenAcceptedClick)
{
    int cur = start_on_list();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(p.blinker_title(), g.images[static_cast<size_t>(cur)]);

    // Right click on the mover: OK and "Auto astr.", the marker's label in
    // the Object input.
    point(screen_of(rows[cur].x, rows[cur].y));
    p.xdo({"click", "3"});
    xh::WindowInfo w;
    ASSERT_TRUE(clicked_object(&w)) << p.err();
    xh::pause_ms(300);
    // Frames get aperture photometry at load, so this is the comet window
    // (575 pixels high); the star window's buttons sit 60 pixels higher.
    int below = w.h >= 575 ? 60 : 0;
    p.click_at(w.x + 315, w.y + 487 + below);
    // The mover runs 13 pixels in the 300 s between the frames, more than
    // automatic astrometry takes for granted (10 pixels an hour plus 5):
    // the other frame's row is questioned, and Yes writes it.
    ASSERT_TRUE(p.answer_question(true)) << p.err();
    std::vector<std::string> lines = lines_when(2);
    ASSERT_EQ(lines.size(), 2u) << p.err();
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const std::string& l = lines[static_cast<size_t>(i)];
        ASSERT_EQ(l.size(), 80u) << l;
        EXPECT_EQ(l.substr(0, 15), "     K00QC3W  C");
        EXPECT_EQ(l.substr(15, 8), "2026 12 ");
        EXPECT_EQ(l.substr(77, 3), "020");
        // The position is the star-list row's, to the printed precision.
        int h, m, d, dm;
        double s, ds;
        char sign;
        ASSERT_EQ(sscanf(l.c_str() + 32, "%d %d %lf %c%d %d %lf", &h, &m, &s, &sign, &d, &dm, &ds), 7) << l;
        double ra = (h + m / 60.0 + s / 3600) * 15, dec = (d + dm / 60.0 + ds / 3600) * (sign == '-' ? -1 : 1);
        EXPECT_NEAR(ra, rows[i].ra, 0.2 / 3600);
        EXPECT_NEAR(dec, rows[i].dec, 0.2 / 3600);
    }
    // The second frame was taken 300 s later.
    EXPECT_NE(lines[0].substr(23, 8), lines[1].substr(23, 8));
    // The click on the button, which ended the Object input's edit, left
    // the window open.
    xh::pause_ms(500);
    EXPECT_TRUE(xh::find_window(x.display(), "Clicked object"));
    // The lines went into the message without leaving the Mail window on
    // screen.
    EXPECT_FALSE(xh::find_window(x.display(), "Mail results"));
    point({w.x + 100, w.y + 100});
    p.xdo({"key", "Return"});
    ASSERT_TRUE(closed());

    // Detect stars, Do astrometry, then a left click on the mover: Accept
    // and Reject; typing a designation and Return accept it.
    ASSERT_NO_FATAL_FAILURE(measure_mover(cur, &w));
    p.xdo({"type", "1998 AB12"});
    p.xdo({"key", "Return"});
    ASSERT_TRUE(closed());
    lines = lines_when(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 15), "     J98A12B  C");
    EXPECT_EQ(lines[2].substr(77, 3), "020");
    EXPECT_EQ(lines[2].substr(32, 23), lines[static_cast<size_t>(cur)].substr(32, 23));
    // An accepted click leaves the Mail window on screen.
    EXPECT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Mail results"); }, 5000));
    EXPECT_TRUE(p.running());
}

// Declining the question leaves out the other frame's line: only the
// frame shown gets one.
TEST_F(ObserverLoop, DeclinedQuestionWritesOnlyTheShownFrame)
{
    int cur = start_on_list();
    ASSERT_FALSE(HasFailure());
    point(screen_of(rows[cur].x, rows[cur].y));
    p.xdo({"click", "3"});
    xh::WindowInfo w;
    ASSERT_TRUE(clicked_object(&w)) << p.err();
    xh::pause_ms(300);
    int below = w.h >= 575 ? 60 : 0;
    p.click_at(w.x + 315, w.y + 487 + below);
    ASSERT_TRUE(p.answer_question(false)) << p.err();
    std::vector<std::string> lines = lines_when(1);
    xh::pause_ms(1000);
    lines = mail_lines(xh::read_file(home.file("trace")));
    ASSERT_EQ(lines.size(), 1u);
    int h, m, d, dm;
    double s, ds;
    char sign;
    ASSERT_EQ(sscanf(lines[0].c_str() + 32, "%d %d %lf %c%d %d %lf", &h, &m, &s, &sign, &d, &dm, &ds), 7);
    double ra = (h + m / 60.0 + s / 3600) * 15;
    EXPECT_NEAR(ra, rows[cur].ra, 0.2 / 3600) << "the line is the shown frame's";
    EXPECT_TRUE(p.running());
}

// A designation that no observation line can name is refused with the
// measurement still on screen: the text is corrected in the same window,
// and Accept then writes the line of the object measured.
TEST_F(ObserverLoop, RefusedDesignationKeepsTheMeasurementOpen)
{
    int cur = start_on_list();
    ASSERT_FALSE(HasFailure());
    xh::WindowInfo w;
    ASSERT_NO_FATAL_FAILURE(measure_mover(cur, &w));
    for (const char* refused : {"", "-12"}) {
        SCOPED_TRACE(refused);
        if (*refused) p.xdo({"type", refused});
        p.xdo({"key", "Return"});
        ASSERT_TRUE(dismiss_alert()) << "no \"Please enter object designation!\"";
        xh::pause_ms(300);
        EXPECT_TRUE(xh::find_window(x.display(), "Clicked object"));
        EXPECT_TRUE(mail_lines(xh::read_file(home.file("trace"))).empty());
        into_object_input(w);
        for (size_t i = 0; i < strlen(refused); i++) p.xdo({"key", "BackSpace"});
    }
    p.xdo({"type", "1998 AB12"});
    p.xdo({"key", "Return"});
    ASSERT_TRUE(closed());
    std::vector<std::string> lines = lines_when(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 15), "     J98A12B  C");
    int h, m, d, dm;
    double sec, ds;
    char sign;
    ASSERT_EQ(sscanf(lines[0].c_str() + 32, "%d %d %lf %c%d %d %lf", &h, &m, &sec, &sign, &d, &dm, &ds), 7);
    EXPECT_NEAR((h + m / 60.0 + sec / 3600) * 15, rows[cur].ra, 0.2 / 3600);
    EXPECT_TRUE(p.running());
}

namespace {

// Quit after an accepted line, through the Quit button or a main window's
// close box, with each answer of the question; the message file named by
// FILE_TO_MAIL is not there before the first line.
enum class QuitBy { Button, PanelCloseBox, BlinkerCloseBox };
struct QuitCase {
    const char* what;
    QuitBy by;
    const char* key;  // the answer: 1 save and quit, 2 quit without saving, 3 stay
    bool quits, saved;
};
void PrintTo(const QuitCase& c, std::ostream* os)
{
    *os << c.what;
}

class QuitAfterAccept : public ObserverLoop, public testing::WithParamInterface<QuitCase> {
protected:
    void quit(QuitBy by)
    {
        // The Mail window may have opened over the control panel.
        if (by == QuitBy::Button) {
            p.xdo({"windowraise", std::to_string(p.panel.id)});
            xh::pause_ms(200);
            p.click_panel(242, 462);
        }
        if (by == QuitBy::PanelCloseBox) xh::send_close(x.display(), p.panel.id);
        if (by == QuitBy::BlinkerCloseBox) xh::send_close(x.display(), p.blinker.id);
    }
};

}  // namespace

TEST_P(QuitAfterAccept, FileHoldsTheLineExactlyWhenSaved)
{
    const QuitCase& c = GetParam();
    const std::string file = home.file("tonight.mail");
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nOBSERVATORY 20\nFILE_TO_MAIL " + file + "\n");
    int cur = start_on_list();
    ASSERT_FALSE(HasFailure());
    xh::WindowInfo w;
    ASSERT_NO_FATAL_FAILURE(measure_mover(cur, &w));
    p.xdo({"type", "K00QC3W"});
    p.xdo({"key", "Return"});
    ASSERT_TRUE(closed());
    std::vector<std::string> lines = lines_when(1);
    ASSERT_EQ(lines.size(), 1u);
    // The first line of the night raised no alert about the missing file.
    EXPECT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Mail results"); }, 5000));
    EXPECT_FALSE(xh::find_window(x.display(), "Alert"));

    quit(c.by);
    ASSERT_TRUE(p.answer_choice(c.key)) << p.err();
    EXPECT_FALSE(xh::find_window(x.display(), "Question"));
    if (c.quits) {
        EXPECT_EQ(p.wait_exit_status(), 0);
    } else {
        xh::pause_ms(500);
        EXPECT_TRUE(p.running());
        EXPECT_FALSE(xh::find_window(x.display(), "Choice"));
    }
    EXPECT_EQ(access(file.c_str(), F_OK) == 0, c.saved);
    if (c.saved) {
        EXPECT_EQ(xh::read_file(file), lines[0] + "\n");
    }
    if (c.quits) return;

    // Stayed: the line is still unsaved, and the next Quit saves it.
    quit(QuitBy::Button);
    ASSERT_TRUE(p.answer_choice("1"));
    EXPECT_EQ(p.wait_exit_status(), 0);
    EXPECT_EQ(xh::read_file(file), lines[0] + "\n");
}

// Every answer through each of the three ways to quit.
INSTANTIATE_TEST_SUITE_P(Answers, QuitAfterAccept,
                         testing::Values(QuitCase{"button_save", QuitBy::Button, "1", true, true},
                                         QuitCase{"button_discard", QuitBy::Button, "2", true, false},
                                         QuitCase{"button_stay", QuitBy::Button, "3", false, false},
                                         QuitCase{"panel_box_save", QuitBy::PanelCloseBox, "1", true, true},
                                         QuitCase{"panel_box_discard", QuitBy::PanelCloseBox, "2", true, false},
                                         QuitCase{"panel_box_stay", QuitBy::PanelCloseBox, "3", false, false},
                                         QuitCase{"blinker_box_save", QuitBy::BlinkerCloseBox, "1", true, true},
                                         QuitCase{"blinker_box_discard", QuitBy::BlinkerCloseBox, "2", true, false},
                                         QuitCase{"blinker_box_stay", QuitBy::BlinkerCloseBox, "3", false, false}),
                         [](const testing::TestParamInfo<QuitCase>& i) { return std::string(i.param.what); });

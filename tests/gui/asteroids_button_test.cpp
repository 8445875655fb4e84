// The blink window's "Asteroids" button in the real interactive program:
// with a scripted identification server it marks the reported objects on
// the canvas; without a server setting it says so; a server that fails is
// an alert, never an empty sky; Cancel ends the wait for the server.
//
// The program runs in a child of the test (its whole start-up and main
// loop), so that the test can point it at the stand-in server's ephemeral
// port before it starts.
#include "child_program.hpp"
#include "support/scripted_server.hpp"

namespace {

constexpr int W = 400, H = 300;
constexpr int CANVAS_X = 10, CANVAS_Y = 105, CANVAS_W = 980, CANVAS_H = 605;

class AsteroidsButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        image = home.file("field.fits");
        xh::write_fits(image, W, H, [](int px, int py) { return 1000 + (px * 3 + py * 5) % 200; },
                       {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CRVAL1  = 101.7", "CRVAL2  = 22.98",
                        "CRPIX1  = 200.5", "CRPIX2  = 150.5", "CDELT1  = -0.0005", "CDELT2  = 0.0005",
                        "CROTA2  = 0.0", "MATCHED = T", "DATE-OBS= '2026-09-13'", "UT      = '23:59:30'",
                        "EXPTIME = 60.0"});
    }
    void TearDown() override { xh::stop_child(child); }

    // Starts the program on the image, its server port set to port and
    // each of its waits for the server limited to wait_ms.
    void start(const std::string& settings, int port, int wait_ms = 5000)
    {
        xh::write_file(home.file(".vornaskelrc"), settings);
        p.xdo({"mousemove", "200", "250"});
        child = xh::start_program_in_child(x, home, {image}, port, wait_ms);
        ASSERT_GE(child, 0);
        ASSERT_TRUE(p.wait_ready()) << p.err();
        xh::pause_ms(300);
    }

    // Screen position of image pixel (px, py) with the whole image shown.
    std::pair<int, int> screen_of(double px, double py)
    {
        double wp = W, hp = H;
        double s = std::max(wp / (CANVAS_W - 1), hp / (CANVAS_H - 1));
        int iw = static_cast<int>(wp / s + 0.5), ih = static_cast<int>(hp / s + 0.5);
        int offx = (CANVAS_W - iw) / 2 + CANVAS_X, offy = (CANVAS_H - ih) / 2 + CANVAS_Y;
        return {offx + static_cast<int>((px) / s + 0.5), offy + static_cast<int>((py) / s + 0.5)};
    }

    static bool yellow(unsigned long v)
    {
        return ((v >> 16) & 255) > 200 && ((v >> 8) & 255) > 200 && (v & 255) < 80;
    }
    // Yellow pixels within r pixels of window position (cx, cy).
    static int yellow_near(const xh::Capture& c, int cx, int cy, int r)
    {
        int n = 0;
        for (int yy = cy - r; yy <= cy + r; yy++)
            for (int xx = cx - r; xx <= cx + r; xx++) n += yellow(c.at(xx, yy));
        return n;
    }
    // Yellow pixels on the canvas.
    static int yellow_total(const xh::Capture& c)
    {
        int n = 0;
        for (int yy = CANVAS_Y; yy < CANVAS_Y + CANVAS_H; yy++)
            for (int xx = CANVAS_X; xx < CANVAS_X + CANVAS_W; xx++) n += yellow(c.at(xx, yy));
        return n;
    }

    void press_asteroids() { p.click_blinker(780 + 50, 45 + 12); }

    xh::Server x;
    xh::TempDir home;
    xh::Program p{x, home};
    std::string image;
    pid_t child = -1;
};

std::string fits_line(int number, const char* desig, double px, double py)
{
    char b[160];
    snprintf(b, sizeof b, "%5d %-18.18s 06:46:49.56 +22:59:09.2 %.2f %.2f 15.0\n", number, desig, px, py);
    return b;
}

}  // namespace

TEST_F(AsteroidsButton, MarksTheReportedObjectsOnTheCanvas)
{
    vktest::ServerScript script;
    script.reply = "Objects in the field\n" + fits_line(433, "Eros", 100, 80) + fits_line(0, "2026 RX1", 300, 220);
    vktest::ScriptedServer server(script);
    start("DISPLAY_DELAY 0.0\nASTEROID_SERVER 127.0.0.1\nASTEROID_ID tester\nASTEROID_MAXMAG 20.5\n",
          server.port());
    EXPECT_EQ(yellow_total(p.blinker_capture()), 0);

    press_asteroids();
    std::vector<vktest::ServerExchange> ex = server.exchanges(1, 10000);
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].identifier, "tester");
    EXPECT_EQ(ex[0].request.rfind("fits 2461297.50000000 101.700000 22.980000 200.500000 150.500000 ", 0), 0u)
        << ex[0].request;
    EXPECT_NE(ex[0].request.find(" 400 300 20.50\n"), std::string::npos) << ex[0].request;

    xh::Capture c;
    ASSERT_TRUE(xh::wait_for([&] {
        c = p.blinker_capture();
        return yellow_total(c) > 0;
    }, 10000));
    xh::pause_ms(300);
    c = p.blinker_capture();
    for (auto at : {screen_of(100, 80), screen_of(300, 220)}) {
        SCOPED_TRACE(testing::Message() << at.first << "," << at.second);
        EXPECT_GT(yellow_near(c, at.first, at.second, 14), 20);
        // A box: the centre itself shows the image.
        EXPECT_EQ(yellow_near(c, at.first, at.second, 1), 0);
    }
    EXPECT_LT(yellow_total(c), 1000);
    EXPECT_FALSE(xh::find_window(x.display(), "Alert"));
    EXPECT_EQ(p.err(), "");
}

TEST_F(AsteroidsButton, WithoutServerSettingItSaysSo)
{
    start("DISPLAY_DELAY 0.0\n", vktest::unused_port());
    press_asteroids();
    xh::WindowInfo alert;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Alert", &alert); }, 10000));
    // The alert box carries the text; the canvas stays without markers.
    xh::Capture a = xh::capture(x.display(), alert.id);
    int dark = 0;
    for (unsigned long v : a.rgb) dark += xh::grey_of(v) < 40;
    EXPECT_GT(dark, 100);
    EXPECT_EQ(yellow_total(p.blinker_capture()), 0);
}

namespace {

const char* const SETTINGS = "DISPLAY_DELAY 0.0\nASTEROID_SERVER 127.0.0.1\nASTEROID_ID tester\n";

}  // namespace

// A server that closes the connection after the request gets the same
// alert as one that closes it after the identifier ("Server timeout or
// error", compared pixel by pixel); a reply cut short gets it with a line
// more; an empty sky gets none.
TEST_F(AsteroidsButton, AFailedServerIsAnAlertNotAnEmptySky)
{
    std::vector<vktest::ServerScript> scripts(4);
    scripts[0].greeting_mode = vktest::ServerScript::Greeting::CloseAfterIdentifier;
    scripts[1].reply_mode = vktest::ServerScript::Reply::CloseAfterRequest;
    scripts[2].reply = "Objects in the field\n" + fits_line(433, "Eros", 100, 80) + fits_line(0, "2026 RX1", 300, 220);
    scripts[2].close_after = scripts[2].reply.size() - 10;
    scripts[3].reply = "Objects in the field\n";
    vktest::ScriptedServer server(scripts);
    start(SETTINGS, server.port());

    // The alert of each request, captured and dismissed; none when there is
    // none within a second after the server has answered.
    auto alert_of_request = [&](size_t k, xh::Capture& shot) {
        press_asteroids();
        EXPECT_EQ(server.exchanges(k, 10000).size(), k);
        xh::WindowInfo a;
        if (!xh::wait_for([&] { return xh::find_window(x.display(), "Alert", &a); }, k == 4 ? 1000 : 10000))
            return false;
        xh::pause_ms(300);
        shot = xh::capture(x.display(), a.id);
        p.click_at(a.x + a.w / 2, a.y + a.h - 25);
        EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Alert"); }, 5000));
        return true;
    };
    xh::Capture timeout, closed, cut, empty;
    ASSERT_TRUE(alert_of_request(1, timeout));
    ASSERT_TRUE(alert_of_request(2, closed)) << "no alert for a server that closed after the request";
    EXPECT_EQ(closed.w, timeout.w);
    EXPECT_EQ(closed.h, timeout.h);
    EXPECT_TRUE(closed.rgb == timeout.rgb) << "the alert is not \"Server timeout or error\"";
    ASSERT_TRUE(alert_of_request(3, cut)) << "no alert for a reply cut short";
    auto dark = [](const xh::Capture& c) {
        int n = 0;
        for (unsigned long v : c.rgb) n += xh::grey_of(v) < 40;
        return n;
    };
    EXPECT_GT(dark(cut), dark(timeout) + 50) << "the line naming the partial reply";
    EXPECT_FALSE(alert_of_request(4, empty)) << "an empty sky is no failure";
    // The frame keeps what it had: no markers.
    EXPECT_EQ(yellow_total(p.blinker_capture()), 0);
    EXPECT_EQ(p.err(), "");
}

// Cancel in the "Establishing connection" window ends the wait for a
// server that does not answer, without an alert; the program goes on.
TEST_F(AsteroidsButton, CancelEndsTheWaitForTheServer)
{
    vktest::ServerScript silent;
    silent.reply_mode = vktest::ServerScript::Reply::Silent;
    vktest::ServerScript answer;
    answer.reply = "Objects in the field\n" + fits_line(433, "Eros", 100, 80);
    vktest::ServerScript scripts[] = {silent, answer};
    vktest::ScriptedServer server(std::vector<vktest::ServerScript>(std::begin(scripts), std::end(scripts)));
    start(SETTINGS, server.port(), 30000);

    press_asteroids();
    xh::WindowInfo w;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Establishing connection", &w); }, 10000));
    EXPECT_EQ(server.exchanges(1, 10000).size(), 1u);
    xh::pause_ms(300);
    // The Cancel button of the progress window.
    p.click_at(w.x + 162 + 57, w.y + 90 + 20);
    // A deadline well below the program's 30 s and the stand-in server's
    // own 10 s of silence, not a measurement.
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Establishing connection"); }, 5000));
    xh::pause_ms(500);
    EXPECT_FALSE(xh::find_window(x.display(), "Alert"));
    EXPECT_EQ(yellow_total(p.blinker_capture()), 0);

    // The next request is answered as usual.
    press_asteroids();
    EXPECT_EQ(server.exchanges(2, 10000).size(), 2u);
    EXPECT_TRUE(xh::wait_for([&] { return yellow_total(p.blinker_capture()) > 0; }, 10000));
    EXPECT_EQ(p.err(), "");
}

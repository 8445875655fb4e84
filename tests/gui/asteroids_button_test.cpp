// The blink window's "Asteroids" button in the real interactive program:
// with a scripted identification server it marks the reported objects on
// the canvas; without a server setting it says so.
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

    // Starts the program on the image, its server port set to port.
    void start(const std::string& settings, int port)
    {
        xh::write_file(home.file(".vornaskelrc"), settings);
        p.xdo({"mousemove", "200", "250"});
        child = xh::start_program_in_child(x, home, {image}, port);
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

// The "Asteroids" button: the core does the request and the frame update,
// this side draws the result.
#include "asteroids/asteroids_form.hpp"

#include "asteroids/asteroids.hpp"
#include "window_links.hpp"
#include "xf_render.hpp"

void asteroids_button(int)
{
    int n = current_frame();
    if (asteroidsC(frame, n) > 0) {
        draw_objects(frame, n);
        draw_image(frame, n);
    }
}

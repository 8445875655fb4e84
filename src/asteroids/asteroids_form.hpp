// The blink window's "Asteroids" button on the toolkit side.
#pragma once

// Runs the field request for the current frame and, when objects were
// found, draws the frame's markers and the frame on the canvas.
void asteroids_button(int data);

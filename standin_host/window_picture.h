// Saves what a window looks like on screen, frame and caption included.
#ifndef STANDIN_HOST_WINDOW_PICTURE_H
#define STANDIN_HOST_WINDOW_PICTURE_H

#include <windows.h>

#include <string>

// Writes the window as a 24-bit BMP file; false when it could not.
bool SaveWindowPicture(HWND window, const std::string& bmpPath);

#endif

// Smart cropping: cuts an RGB picture to a target aspect ratio (height / width) so that the people
// in it stay in the picture. A uniform border of a known colour (letterbox bars) is removed first,
// the people in what remains are found by a local person segmenter, and the window is placed
// around them. A picture that mostly shows a key colour is cut around its centre instead. The flat
// API (vek/vekdetection_api.h, VEKSmartCut*) owns one record per handle.
#pragma once

#include <string>

#include "vek/veksystematic.h"
#include "vek/vekimgdef.h"

struct VEK_API VEKSmartCut {
  VEKSmartCut() = default;
  VEKSmartCut(const VEKSmartCut&) = delete;
  VEKSmartCut& operator=(const VEKSmartCut&) = delete;

  // Colours are three bytes: byte 0 (color & 255) compares with channel 0 of a pixel, byte 1 with
  // channel 1, byte 2 with channel 2. ratio: the output's height / width, above 0 (else 2).
  // key_color -1: no key-colour test. Makes the inner segmenter; its code on failure.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, int obj_color, int border_tolerance,
                     float ratio, int key_color, int key_tolerance, float key_proportion);
  // rgb: w x h x 3 bytes, never written. On success *out is a new heap array of *out_w x *out_h x 3
  // bytes (released with VEKSmartCutFreeOutputBuff, or std::free); on failure nothing is written.
  VEKErrorCode_ Process(const unsigned char* rgb, int w, int h, unsigned char** out, int* out_w, int* out_h);
  // The rows and columns that hold a pixel off the colour (a channel further than tolerance from
  // its byte): the first from each side; 0, 0, w - 1, h - 1 when there is none. Always 0.
  VEKErrorCode_ DetectBorder(const unsigned char* rgb, int w, int h, int color, int tolerance, int* left, int* top,
                             int* right, int* bottom);
  // Destroys the inner segmenter and forgets the debug strings.
  void Release();

  void* ctx = nullptr;
  VEKHANDLE humseg = nullptr;
  vek::VEKBusinessMemPool pool;  // scratch of the connected-component search
  int border_color = 0;
  float ratio = 1.0f;
  int border_tolerance = 20;
  std::string debug_dir;     // with debug_prefix: where the three debug JPEGs go ("" = none)
  std::string debug_prefix;
  int key_color = -1;
  int key_tolerance = 0;
  float key_proportion = 1.0f;
};

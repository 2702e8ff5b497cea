#pragma once
// A look inside a running plug-in UI for test hosts, offered as extension data under its own URI
// (a host that does not ask never sees it). Plain C types: the host shares no code with the UI.
#include <lv2/ui/ui.h>

#define OXAL_UI_INSPECT_URI "urn:tessaly:oxal:lv2#uiInspect"

struct OxalUIInspect {
    // 1 when the Main page is the visible one and its controls are bound to the model's tree.
    int (*mainShownAndBound)(LV2UI_Handle ui);
    // The pages' own test of the build they run in.
    int (*isStandalone)(LV2UI_Handle ui);
    // The header's heads-up line, copied with its terminating zero (cut to fit); its full length.
    int (*headsupText)(LV2UI_Handle ui, char* out, int capacity);
    // The Main page's meter 1...4 as drawn (-1 for no such meter).
    float (*meterValue)(LV2UI_Handle ui, int meter);
    // A control's centre in the UI window's pixels; 0 when the page has no control with that id.
    int (*controlCentre)(LV2UI_Handle ui, const char* id, int* x, int* y);
    // The 0...1 value of the parameter a Main-page control is bound to (-1 when unbound or unknown).
    float (*controlValue)(LV2UI_Handle ui, const char* id);
    // Roots, pages and models of this binary still alive in the process (closed ones must go).
    int (*liveObjects)(void);
};

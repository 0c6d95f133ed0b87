#pragma once
#include <QWidget>

#include "ui/DeviceListSection.h"
#include "ui/DeviceTab.h"

class ContentView;

// The fields the root view hands the list section of one direction: its lists, its flags and
// the direction's handlers of the root state.
DeviceListSection::Fields listSectionFields(ContentView& view, DeviceTab tab);

// A list section for `tab` that follows the root state: every change of a field it shows
// re-evaluates it once, on the next turn of the event loop. `view` must outlive it.
DeviceListSection* makeListSection(ContentView& view, DeviceTab tab, QWidget* parent = nullptr);

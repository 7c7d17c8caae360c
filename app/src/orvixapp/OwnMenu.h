#pragma once
#include "platform/module.h"

// The program's own menu table (Japanese), registered with the own string tables.
const platform::ResourceTable* own_menu_table();

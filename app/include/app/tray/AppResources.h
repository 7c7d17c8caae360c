#pragma once
// Binary resources (menus, icons) of the process's resource source: the language resource
// library when one was loaded, else the program's own tables.
#include "platform/module.h"

#include <cstdint>
#include <string>

// Registers one of the program's own tables (also for strings, with platform::register_own_table).
void RegisterAppOwnTable(const platform::ResourceTable* table);
// Forgets the own tables registered for binary resources (the string tables stay).
void ClearAppOwnTables();
// The resource `kind`/`id` as stored; empty when missing.
std::string LoadAppResource(const char* kind, std::uint32_t id);

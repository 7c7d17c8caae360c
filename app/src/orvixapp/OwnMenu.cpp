// The program's own tray menu (resource MENU 129), used when no language resource library loads.
#include "OwnMenu.h"

namespace {
constexpr char kMenu[] = "popup\tTray\n"
                         "item\t32773\t接続\n"
                         "item\t32784\t切断\n"
                         "separator\n"
                         "item\t32777\t設定...\n"
                         "separator\n"
                         "item\t32789\tログファイル保存...\n"
                         "item\t32790\tサポート情報保存...\n"
                         "item\t32787\t環境チェック\n"
                         "item\t32786\tバージョン情報...\n"
                         "separator\n"
                         "item\t32797\t終了\n"
                         "end\n";
const platform::BinaryResource kResources[] = {
    {"MENU", 129, reinterpret_cast<const unsigned char*>(kMenu), sizeof(kMenu) - 1}};
const platform::ResourceTable kTable{1041, nullptr, 0, kResources, 1};
} // namespace

const platform::ResourceTable* own_menu_table() {
    return &kTable;
}

/*
 * Maps a mode to its title, the same text as its ModeTable entry's Title.
 */
#include "host/ModeTitle.h"

QString ModeTitle(EInterfaceMode mode) {
    switch (mode) {
    case imDoorlock:
        return QStringLiteral("RevireDaroda门锁接口");
    case imPolice:
        return QStringLiteral("RevireDaroda公安接口");
    case imMember:
        return QStringLiteral("RevireDaroda会员卡接口");
    default:
        return {};
    }
}

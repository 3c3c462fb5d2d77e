/*
 * Maps an errno value to operator text: a fixed Chinese line for each of six common errors, and
 * std::strerror's text for any other.
 */
#include "common/SystemError.h"

#include <cerrno>
#include <cstring>

namespace syserror {

std::string OperatorText(int error) {
    switch (error) {
    case EADDRINUSE:
        return "端口已被占用";
    case EACCES:
        return "没有访问权限";
    case EPERM:
        return "不允许的操作";
    case ENOENT:
        return "文件或目录不存在";
    case ENOSPC:
        return "磁盘空间不足";
    case EROFS:
        return "磁盘只读";
    default:
        return std::strerror(error);
    }
}

} // namespace syserror

#pragma once

#include <QString>

// What went wrong, said to the operator in Chinese; the engine's or system's own text follows in
// brackets so that a technician still sees it.

/// A database failure: "数据库被锁定（database is locked）", "磁盘已满（database or disk is full）" ...
QString DbFailureText(const QString& engineText);
/// A file that could not be written: "磁盘已满（No space left on device）", "没有写入权限（...）" ...
QString FileFailureText(const QString& systemText);

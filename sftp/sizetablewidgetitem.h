#pragma once

#include <QTableWidgetItem>
#include <QVariant>

// A table cell the user cannot edit.
inline QTableWidgetItem *readOnlyItem(QTableWidgetItem *item)
{
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// A Size cell that sorts by the byte count under Qt::UserRole (unsigned
// 64-bit, a missing value counts as 0) instead of by its text, so 900 bytes
// sort before 1.5 KB.
class SizeTableWidgetItem : public QTableWidgetItem
{
public:
    using QTableWidgetItem::QTableWidgetItem;

    bool operator<(const QTableWidgetItem &other) const override
    {
        return data(Qt::UserRole).toULongLong() < other.data(Qt::UserRole).toULongLong();
    }
};

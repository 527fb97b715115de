#pragma once

// A menu of the main menu: its title and its items in order, which it owns.

#include <QList>
#include <QObject>
#include <QString>

#include <vector>

class MenuItemModel;

class MenuModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QList<QObject*> items READ item_objects NOTIFY itemsChanged)

public:
    MenuModel(const QString& name, const QString& title, QObject* parent = nullptr);

    QString title() const { return _title; }
    const std::vector<MenuItemModel*>& items() const { return _items; }
    QList<QObject*> item_objects() const;

    // Takes the item over, at the end.
    MenuItemModel* add(MenuItemModel* item);
    // Deletes every item and takes these over instead, with one change signal; not from a signal
    // of one of the old items.
    void replace(const std::vector<MenuItemModel*>& items);

Q_SIGNALS:
    void itemsChanged();

private:
    QString _title;
    std::vector<MenuItemModel*> _items;
};

#pragma once

// The palette of the user interface, and the reading of colour texts ("#df1228", "DF1228 ").
// QML sees it as the singleton Colors, its entries in lower camel case (Colors.grayLight).

#include <QColor>
#include <QObject>
#include <QString>

class Colors : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor none READ None CONSTANT)
    Q_PROPERTY(QColor background READ Background CONSTANT)
    Q_PROPERTY(QColor white READ White CONSTANT)
    Q_PROPERTY(QColor grayLightest READ GrayLightest CONSTANT)
    Q_PROPERTY(QColor grayLighter READ GrayLighter CONSTANT)
    Q_PROPERTY(QColor grayLight READ GrayLight CONSTANT)
    Q_PROPERTY(QColor graySlightyLight READ GraySlightyLight CONSTANT)
    Q_PROPERTY(QColor gray READ Gray CONSTANT)
    Q_PROPERTY(QColor grayMedium READ GrayMedium CONSTANT)
    Q_PROPERTY(QColor grayMediumDark READ GrayMediumDark CONSTANT)
    Q_PROPERTY(QColor grayDark READ GrayDark CONSTANT)
    Q_PROPERTY(QColor black READ Black CONSTANT)
    Q_PROPERTY(QColor blue READ Blue CONSTANT)
    Q_PROPERTY(QColor blueDark READ BlueDark CONSTANT)
    Q_PROPERTY(QColor blueDisabled READ BlueDisabled CONSTANT)
    Q_PROPERTY(QColor blueDisabledDark READ BlueDisabledDark CONSTANT)
    Q_PROPERTY(QColor red READ Red CONSTANT)
    Q_PROPERTY(QColor orange READ Orange CONSTANT)
    Q_PROPERTY(QColor yellow READ Yellow CONSTANT)
    Q_PROPERTY(QColor green READ Green CONSTANT)

public:
    using QObject::QObject;

    static QColor None() { return Qt::transparent; }
    static QColor Background() { return QColor(229, 229, 229); }
    static QColor White() { return Qt::white; }
    static QColor GrayLightest() { return QColor(246, 246, 246); }
    static QColor GrayLighter() { return QColor(238, 238, 238); }
    static QColor GrayLight() { return QColor(205, 205, 205); }
    static QColor GraySlightyLight() { return QColor(105, 105, 105); }
    static QColor Gray() { return QColor(50, 50, 50); }
    // The desktop's standard grey and green are fixed values here.
    static QColor GrayMedium() { return QColor(142, 142, 142); }
    static QColor GrayMediumDark() { return QColor::fromRgbF(0.29f, 0.28f, 0.29f); }
    static QColor GrayDark() { return QColor::fromRgbF(0.21f, 0.21f, 0.21f); }
    static QColor Black() { return Qt::black; }
    static QColor Blue() { return QColor(134, 185, 214); }
    static QColor BlueDark() { return QColor(51, 124, 161); }
    static QColor BlueDisabled() { return QColor(137, 173, 191); }
    static QColor BlueDisabledDark() { return QColor(133, 167, 183); }
    static QColor Red() { return QColor(223, 18, 40); }
    static QColor Orange() { return QColor(255, 149, 0); }
    static QColor Yellow() { return QColor::fromRgbF(1.0f, 0.85f, 0.0f); }
    static QColor Green() { return QColor(46, 173, 75); }

    // Blanks around the text and a leading "#" are dropped; of the rest only the first six
    // characters count, read as hexadecimal digits up to the first that is not one (none: black).
    Q_INVOKABLE static QColor hex_to_color(const QString& hex);
};

/*
 * Prepares a QML engine for the application's screens and finds images in the compiled-in
 * resources. install registers the icon fonts, makes the C++ models known to QML as one module,
 * and adds the resource folder in which the engine looks for QML modules. image_path is
 * independent of the engine and can be used from C++ alone, as SpinnerModel does.
 */
#include "app/Views/Views.hpp"

#include "app/Classes/DashboardModel.hpp"
#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "app/Views/AnimatedImageViewWrapper.hpp"
#include "app/Views/Colors.hpp"
#include "app/Views/ConnectionErrorModel.hpp"
#include "app/Views/CustomerCode.hpp"
#include "app/Views/DashboardViewModel.hpp"
#include "app/Views/IconFonts.hpp"
#include "app/Views/Live/ColorPresetHelper.hpp"
#include "app/Views/Live/LiveOverlays.hpp"
#include "app/Views/Live/LivePlayerViewModel.hpp"
#include "app/Views/Live/LivePlayerWrapper.hpp"
#include "app/Views/Live/LiveToolbarModel.hpp"
#include "app/Views/Live/SensitivityOptionsModel.hpp"
#include "app/Views/NewVersionModel.hpp"
#include "app/Views/NumberPickerModel.hpp"
#include "app/Views/Player/BottomViewModel.hpp"
#include "app/Views/Player/Controls/BufferProgressBar.hpp"
#include "app/Views/Player/Controls/DrawingButtonsViewModel.hpp"
#include "app/Views/Player/Controls/PTZControlsModel.hpp"
#include "app/Views/Player/Controls/PlayerControlsModel.hpp"
#include "app/Views/Player/Controls/RecordingLoadingOverlayModel.hpp"
#include "app/Views/Player/Controls/SliderViewModel.hpp"
#include "app/Views/Player/Dialogs/CameraDialogCourt.hpp"
#include "app/Views/Player/Dialogs/CameraDialogModel.hpp"
#include "app/Views/Player/Dialogs/ColorPickerDialogModel.hpp"
#include "app/Views/Player/Dialogs/JoystickTrackDialogModel.hpp"
#include "app/Views/Player/Dialogs/TrackingDialogModel.hpp"
#include "app/Views/Player/SessionPlayerContainerModel.hpp"
#include "app/Views/Player/SessionPlayerWrapper.hpp"
#include "app/Views/Player/TopViewModel.hpp"
#include "app/Views/PlayerUsageTracker.hpp"
#include "app/Views/ProgressBar.hpp"
#include "app/Views/RegistrationModel.hpp"
#include "app/Views/RootViewModel.hpp"
#include "app/Views/RoundedCornersMask.hpp"
#include "app/Views/SitesModel.hpp"
#include "app/Views/SliderGeometry.hpp"
#include "app/Views/SpinnerModel.hpp"
#include "app/Views/SplashModel.hpp"
#include "app/Views/TitleBarDrag.hpp"
#include "app/Views/WebToNativeViewControllerWrapper.hpp"

#include <QFileInfo>
#include <QQmlEngine>

#include <mutex>

namespace views {

namespace {

// QML's type registry belongs to the process and not to an engine, so the once flag lets install
// be called for several engines while the types are registered a single time.
void register_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        // QML files import the module by this name and version 1.0, so a change here must be made
        // in their import lines too.
        const char* uri = "Korvane.Models";
        // The factory runs when an engine first needs the singleton, and that engine owns the
        // object it returns. This is why the object is made without a parent, and why two engines
        // would each have their own.
        qmlRegisterSingletonType<Colors>(uri, 1, 0, "Colors",
                                         [](QQmlEngine*, QJSEngine*) -> QObject* { return new Colors; });
        qmlRegisterSingletonType<IconFonts>(
            uri, 1, 0, "IconFonts", [](QQmlEngine*, QJSEngine*) -> QObject* { return new IconFonts; });
        qmlRegisterSingletonType<CustomerCode>(
            uri, 1, 0, "CustomerCode", [](QQmlEngine*, QJSEngine*) -> QObject* { return new CustomerCode; });
        qmlRegisterSingletonType<LiveOverlayText>(
            uri, 1, 0, "LiveOverlayText",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new LiveOverlayText; });
        // An uncreatable type can be named in QML, for instance as a property's type or for its
        // enums, but an attempt to create one there fails with the given text. Its instances are
        // made in C++ and handed to QML.
        qmlRegisterUncreatableType<LivePlayerWrapper>(uri, 1, 0, "LivePlayerWrapper", "made by its window");
        qmlRegisterUncreatableType<ColorPresetHelper>(uri, 1, 0, "ColorPresetHelper", "made by its window");
        qmlRegisterUncreatableType<LivePlayerViewModel>(uri, 1, 0, "LivePlayerViewModel",
                                                        "made by its window");
        // Types registered this way are created by QML itself, which needs a constructor that can
        // be called without arguments. Whatever else an object needs must then arrive through its
        // properties.
        qmlRegisterType<LiveToolbarModel>(uri, 1, 0, "LiveToolbarModel");
        qmlRegisterUncreatableType<SensitivityOptionsModel>(uri, 1, 0, "SensitivityOptionsModel",
                                                            "made by its toolbar");
        qmlRegisterType<SliderGeometry>(uri, 1, 0, "SliderGeometry");
        qmlRegisterType<TitleBarDrag>(uri, 1, 0, "TitleBarDrag");
        // Creating one from QML uses the default configuration, so the ring images are looked up
        // and read at that moment.
        qmlRegisterType<SpinnerModel>(uri, 1, 0, "SpinnerModel");
        qmlRegisterType<NumberPickerModel>(uri, 1, 0, "NumberPickerModel");
        qmlRegisterType<RegistrationModel>(uri, 1, 0, "RegistrationModel");
        qmlRegisterType<SplashModel>(uri, 1, 0, "SplashModel");
        // QML gets the constructor that runs on the Qt main queue; the model has no sites until
        // data_store is set.
        qmlRegisterType<SitesModel>(uri, 1, 0, "SitesModel");
        qmlRegisterType<ConnectionErrorModel>(uri, 1, 0, "ConnectionErrorModel");
        qmlRegisterType<DashboardViewModel>(uri, 1, 0, "DashboardViewModel");
        qmlRegisterType<RootViewModel>(uri, 1, 0, "RootViewModel");
        qmlRegisterType<PlayerUsageTracker>(uri, 1, 0, "PlayerUsageTracker");
        qmlRegisterType<WebToNativeViewControllerWrapper>(uri, 1, 0, "WebToNativeViewControllerWrapper");
        qmlRegisterType<NewVersionModel>(uri, 1, 0, "NewVersionModel");
        qmlRegisterType<ProgressBar>(uri, 1, 0, "ProgressBar");
        qmlRegisterType<RoundedCornersMask>(uri, 1, 0, "RoundedCornersMask");
        qmlRegisterType<AnimatedImageViewWrapper>(uri, 1, 0, "AnimatedImageViewWrapper");
        qmlRegisterType<SessionPlayerContainerModel>(uri, 1, 0, "SessionPlayerContainerModel");
        qmlRegisterType<SessionPlayerWrapper>(uri, 1, 0, "SessionPlayerWrapper");
        qmlRegisterType<BottomViewModel>(uri, 1, 0, "BottomViewModel");
        qmlRegisterType<SliderViewModel>(uri, 1, 0, "SliderViewModel");
        qmlRegisterUncreatableType<Player>(uri, 1, 0, "Player", "made by the application state");
        qmlRegisterType<RecordingLoadingOverlayModel>(uri, 1, 0, "RecordingLoadingOverlayModel");
        qmlRegisterType<PlayerControlsModel>(uri, 1, 0, "PlayerControlsModel");
        qmlRegisterType<DrawingButtonsViewModel>(uri, 1, 0, "DrawingButtonsViewModel");
        qmlRegisterType<ColorPickerDialogModel>(uri, 1, 0, "ColorPickerDialogModel");
        qmlRegisterType<TrackingDialogModel>(uri, 1, 0, "TrackingDialogModel");
        qmlRegisterType<BufferProgressBar>(uri, 1, 0, "BufferProgressBar");
        qmlRegisterType<PTZControlsModel>(uri, 1, 0, "PTZControlsModel");
        qmlRegisterType<TopViewModel>(uri, 1, 0, "TopViewModel");
        qmlRegisterType<CameraDialogModel>(uri, 1, 0, "CameraDialogModel");
        qmlRegisterType<CameraDialogCourt>(uri, 1, 0, "CameraDialogCourt");
        qmlRegisterType<JoystickTrackDialogModel>(uri, 1, 0, "JoystickTrackDialogModel");
        // Registered by name so that QML can declare properties of this type and pass the one
        // instance on to the data_store of models such as SitesModel and SplashModel.
        qmlRegisterUncreatableType<DataStore>(uri, 1, 0, "DataStore", "the application state is made once");
        qmlRegisterUncreatableType<WebToNativeViewController>(uri, 1, 0, "WebToNativeViewController",
                                                              "made by the page model");
        qmlRegisterUncreatableType<PlayerModel>(uri, 1, 0, "PlayerModel", "made by the application state");
        qmlRegisterUncreatableType<DashboardModel>(uri, 1, 0, "DashboardModel",
                                                   "made by the application state");
    });
}

} // namespace

// Must run before the engine loads a document that imports Korvane.Models, or that import fails.
// Only the type registration is held to one run; the fonts and the import path are handled on each
// call.
void install(QQmlEngine& engine) {
    IconFonts::register_fonts();
    register_types();
    // A module is searched for below this path by its dotted name, so one called A.B is expected
    // in the folder A/B.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// Gives a ":/" path, the form QFile and QImage read; a QML image source would need the "qrc:" form
// instead. An empty result means there is no such image, and QImage makes a null image of it,
// which SpinnerModel then logs.
QString image_path(const QString& name) {
    if (name.isEmpty())
        return {};
    // The name as given wins over the one with the suffix: "spinner-outer.png" is found at the
    // first try, while "logo" would be tried as "logo" and then as "logo.png".
    for (const QString& candidate : {name, name + QStringLiteral(".png")}) {
        const QString path = QStringLiteral(":/korvane/images/") + candidate;
        // isFile is false for a folder, so the name of a subfolder is not taken for an image.
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace views

#include "shell/widgets/app_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTranslator>

#include <journal/xlog.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "shell/widgets/nc_theme.h"

// Defined by the packed resources of this library; a call keeps them from being dropped at link.
static void initKeloResources() {
    Q_INIT_RESOURCE(kelo);
}

namespace kelo {

namespace {

// Fusion with one change: a push button whose face colour is fully transparent (the look of a
// plain, link or image button) paints no face. Fusion would shade the transparent colour into
// an opaque black bevel.
class KeloStyle : public QProxyStyle {
public:
    KeloStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelButtonCommand && option != nullptr &&
            option->palette.button().color().alpha() == 0) {
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

QStyle* createStyle() {
    return new KeloStyle();
}

void initResources() {
    initKeloResources();
}

bool installTranslations(QApplication& app) {
    auto* qtCatalogue = new QTranslator(&app);
    if (qtCatalogue->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(qtCatalogue);
    } else {
        xlog::logw("[%s]: Qt's Chinese catalogue is missing", "kelo::installTranslations");
        delete qtCatalogue;
    }
    auto* own = new QTranslator(&app);
    if (!own->load(QStringLiteral(":/translations/kelo_zh_CN.qm"))) {
        xlog::loge("[%s]: the program's catalogue cannot be loaded", "kelo::installTranslations");
        delete own;
        return false;
    }
    QApplication::installTranslator(own);
    return true;
}

void returnLargeBlocks() {
#if defined(__GLIBC__)
    // A limit set here stays where it is set (glibc's own adjustment is off from then on).
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) != 1) {
        xlog::logw("[%s]: the allocator's limit for large blocks was not set", "kelo::returnLargeBlocks");
    }
    if (mallopt(M_ARENA_MAX, kHeapArenas) != 1) {
        xlog::logw("[%s]: the allocator's number of heaps was not set", "kelo::returnLargeBlocks");
    }
#endif
}

void returnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool setupApplication(QApplication& app) {
    returnLargeBlocks();
    initResources();
    const bool translated = installTranslations(app);
    QApplication::setStyle(createStyle());
    QApplication::setFont(NCTheme::getFont(12));
    return translated;
}

} // namespace kelo

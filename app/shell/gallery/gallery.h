// The widget gallery the program shows until its start-up window exists: one frameless window
// with a title bar and a sample of each widget of the set.
#pragma once

#include "nc_widget.h"

class NCTitleBar;

class KeloGallery : public NCWidget {
    Q_OBJECT
public:
    explicit KeloGallery(QWidget* parent = nullptr);
    ~KeloGallery() override;

    NCTitleBar* titleBar() const { return m_titleBar; }

private:
    NCTitleBar* m_titleBar = nullptr;
};

// "Ruby Graphite" among Qt's styles: QStyleFactory::create and -style know it
// by name, like the styles that come with Qt.
#include "RubyGraphiteStyle.h"

#include <QStylePlugin>

class TRubyGraphiteStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "RubyGraphite.json")

public:
    QStyle *create(const QString &key) override
    {
        return key.compare(QLatin1String("Ruby Graphite"), Qt::CaseInsensitive) == 0 ? new TRubyGraphiteStyle
                                                                                      : nullptr;
    }
};

#include "RubyGraphiteStylePlugin.moc"

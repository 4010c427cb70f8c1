#include "store/akonadi/stored_payloads.h"

#include <Akonadi/Item>
#include <Akonadi/ItemSerializerPlugin>
#include <QIODevice>
#include <QObject>

namespace tollvane::calendar {
namespace {

// Keeps a payload's bytes as they are, as Akonadi's own plug-in for untyped data does.
class BytesReader final : public QObject, public Akonadi::ItemSerializerPlugin {
    Q_OBJECT
    Q_INTERFACES(Akonadi::ItemSerializerPlugin)

  public:
    bool deserialize(Akonadi::Item& item, const QByteArray& label, QIODevice& data,
                     int /*version*/) override {
        if (label != Akonadi::Item::FullPayload) return false;
        item.setPayload<QByteArray>(data.readAll());
        return true;
    }

    // Never asked while it is in place: nothing is saved during a fetch.
    void serialize(const Akonadi::Item& item, const QByteArray& label, QIODevice& data,
                   int& /*version*/) override {
        if (label == Akonadi::Item::FullPayload && item.hasPayload<QByteArray>()) {
            data.write(item.payload<QByteArray>());
        }
    }
};

}  // namespace

StoredPayloads::StoredPayloads() : reader_(std::make_unique<BytesReader>()) {
    Akonadi::ItemSerializerPlugin::overridePluginLookup(reader_.get());
}

StoredPayloads::~StoredPayloads() {
    Akonadi::ItemSerializerPlugin::overridePluginLookup(nullptr);
}

}  // namespace tollvane::calendar

#include "stored_payloads.moc"

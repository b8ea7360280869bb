import Foundation

struct Item: Codable, Hashable {
    let sku: String
    var price: Int
    var quantity: Int
}

enum InventoryError: Error {
    case full(limit: Int)
    case unknown(sku: String)
}

protocol InventoryObserver: AnyObject {
    func inventory(_ inventory: Inventory, didChange sku: String)
}

final class Inventory {
    private(set) var items: [String: Item] = [:]
    private let limit: Int
    weak var observer: InventoryObserver?

    init(limit: Int = 1000) {
        self.limit = limit
    }

    func add(_ item: Item) throws {
        guard items.count < limit || items[item.sku] != nil else {
            throw InventoryError.full(limit: limit)
        }
        items[item.sku] = item
        observer?.inventory(self, didChange: item.sku)
    }

    @discardableResult
    func remove(_ sku: String) throws -> Item {
        guard let item = items.removeValue(forKey: sku) else {
            throw InventoryError.unknown(sku: sku)
        }
        observer?.inventory(self, didChange: sku)
        return item
    }

    func reprice(_ sku: String, to price: Int) throws {
        guard var item = items[sku] else { throw InventoryError.unknown(sku: sku) }
        item.price = max(0, price)
        items[sku] = item
        observer?.inventory(self, didChange: sku)
    }

    var total: Int {
        items.values.reduce(0) { $0 + $1.price * $1.quantity }
    }

    func cheapest(_ n: Int) -> [Item] {
        Array(items.values.sorted { ($0.price, $0.sku) < ($1.price, $1.sku) }.prefix(n))
    }
}

extension Inventory: CustomStringConvertible {
    var description: String { "Inventory(\(items.count) items, total=\(total))" }
}


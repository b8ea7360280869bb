const std = @import("std");
const Allocator = std.mem.Allocator;

pub const Item = struct {
    sku: []const u8,
    price: u64,
    quantity: u32,
};

pub const InventoryError = error{ Full, Unknown };

pub const Inventory = struct {
    allocator: Allocator,
    items: std.StringHashMap(Item),
    limit: usize,

    pub fn init(allocator: Allocator, limit: usize) Inventory {
        return .{
            .allocator = allocator,
            .items = std.StringHashMap(Item).init(allocator),
            .limit = limit,
        };
    }

    pub fn deinit(self: *Inventory) void {
        self.items.deinit();
    }

    pub fn add(self: *Inventory, item: Item) !void {
        if (self.items.count() >= self.limit and !self.items.contains(item.sku)) {
            return InventoryError.Full;
        }
        try self.items.put(item.sku, item);
    }

    pub fn remove(self: *Inventory, sku: []const u8) InventoryError!Item {
        const entry = self.items.fetchRemove(sku) orelse return InventoryError.Unknown;
        return entry.value;
    }

    pub fn total(self: *const Inventory) u64 {
        var sum: u64 = 0;
        var it = self.items.valueIterator();
        while (it.next()) |item| {
            sum += item.price * item.quantity;
        }
        return sum;
    }
};

test "inventory totals" {
    var inventory = Inventory.init(std.testing.allocator, 10);
    defer inventory.deinit();
    try inventory.add(.{ .sku = "a", .price = 100, .quantity = 2 });
    try inventory.add(.{ .sku = "b", .price = 50, .quantity = 1 });
    try std.testing.expectEqual(@as(u64, 250), inventory.total());
}


// A root class with an instance method and a class method of its own, and a
// category that adds instance methods, a class method, a protocol and a
// property: what the compiler writes for category merging to fold in. The
// methods touch no data, so that the i386 code needs no relocation.
__attribute__((objc_root_class))
@interface Shape {
    int sides;
}
- (int)sides;
+ (int)count;
@end

@implementation Shape
- (int)sides { return 4; }
+ (int)count { return 1; }
@end

@protocol Named
- (int)name;
@end

@interface Shape (Extras) <Named>
@property int colour;
- (int)corners;
+ (int)kinds;
@end

@implementation Shape (Extras)
- (int)name { return 5; }
- (int)corners { return 4; }
+ (int)kinds { return 3; }
- (int)colour { return 2; }
- (void)setColour:(int)colour { }
@end
